#pragma once
/// Random names nobody can guess: ids the system mints and tokens only their holder knows.

#include <cstddef>
#include <string>

/// `bytes` bytes from the system's random source, as lower-case hex (twice as many digits).
std::string random_hex(std::size_t bytes);
