#pragma once
/// Small text helpers: trimming (Unicode white space for what people and agents write, ASCII white
/// space for what programs print), counting as people count, and random hex for ids and keys.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// The text without Unicode white space at either end.
std::string_view trim(std::string_view text);

/// The text without ASCII white space (" \t\n\r\f\v") at either end, as programs' outputs are read.
std::string trim_ascii(std::string_view text);

/// The words of the text (split at runs of Unicode white space) joined by single blanks.
std::string collapse(std::string_view text);

/// The number of Unicode scalar values (code points) in well-formed UTF-8.
std::size_t chars(std::string_view text);

/// `bytes` bytes from the kernel's random source as lower-case hex (twice as many digits).
std::string random_hex(std::size_t bytes);

}  // namespace text
