// Any byte string, NUL-terminated, through the numeric text parser: a rejected text has the
// value 0.0, an accepted one is finite (never NaN nor infinite); the sanitizers catch any
// read past the NUL.
#include "pure/numeric_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(size + 1, '\0');
    if (size > 0) std::memcpy(text.data(), data, size);
    const tevrak::NumericText r = tevrak::ParseNumericText(text.data());
    if (!r.ok && r.value != 0.0) std::abort();
    if (r.ok && !std::isfinite(r.value)) std::abort();
    return 0;
}
