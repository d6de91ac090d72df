// The catalogue as users read it: the dialog-like listing of `catalogue` and the
// generated part of docs/parameters.md written by `catalogue --markdown`.
#ifndef TEVRAK_HOST_SESSION_CATALOGUE_DOC_H
#define TEVRAK_HOST_SESSION_CATALOGUE_DOC_H

#include <string>
#include <vector>

#include "session/plugin_session.h"

namespace tevrak_host {

// The pins, the parameters with their defaults and the outputs, one line each.
std::string CatalogueListing(const PluginSession& session);

// The generated block of docs/parameters.md, begin and end markers included: pins,
// parameters with unit, default and the bounds the element holds them in (found by
// handing it out-of-range numbers and reading back the values in force), outputs
// with their units.
bool CatalogueMarkdown(PluginSession& session, std::string& block, std::string& error);

// The bounds the element holds each parameter in, in list order, found the same way;
// NaN for a parameter that has no output of its own.
bool ProbeParameterBounds(PluginSession& session, std::vector<double>& lower, std::vector<double>& upper,
                          std::string& error);

inline constexpr const char* kGeneratedBegin =
    "<!-- BEGIN catalogue: written by `tevrak-host catalogue --markdown`, do not edit by hand -->";
inline constexpr const char* kGeneratedEnd = "<!-- END catalogue -->";

// The generated block inside `document` (markers included), or false when the markers
// are missing or out of order.
bool ExtractGeneratedBlock(const std::string& document, std::string& block);
// `document` with its generated block replaced by `block`.
bool ReplaceGeneratedBlock(const std::string& document, const std::string& block, std::string& result);

}  // namespace tevrak_host

#endif
