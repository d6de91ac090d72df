// The known names nearest to a name that is not known: for the "did you mean" of every
// message that refuses a command, an option, a parameter, a node or a quantity.
#ifndef TEVRAK_HOST_NAMES_NEAREST_NAMES_H
#define TEVRAK_HOST_NAMES_NEAREST_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

namespace tevrak_host {

// Edits from a to b, each a letter missing, added or changed, or two neighbours swapped
// (the optimal string alignment distance), letters compared as they are.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The names of `known` nearest to `name`, at most three, best first: those equal but for
// case; or else those within a few edits, ignoring case, where a name of up to five
// letters may be one edit off, of six to eight two, of nine to eleven three, and so on.
// Empty when none is near, and for an empty name.
std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& known);

// " (did you mean 'C'?)", " (did you mean 'DSBKLU' or 'DSBKLL'?)", or "".
std::string DidYouMean(const std::vector<std::string>& names);

// DidYouMean of the nearest names, or when none is near " (known: a, b, c)" for up to
// ten known names, or "".
std::string NearestOrKnown(const std::string& name, const std::vector<std::string>& known);

}  // namespace tevrak_host

#endif
