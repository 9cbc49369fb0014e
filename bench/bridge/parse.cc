// Times the JSON library parsing one message, the floor of any bridge that must read it.
// Usage: parse <file>; parses once per line read on stdin and prints each time in milliseconds,
// so a benchmark can take turns between it and the side it measures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string message = text.str();
  for (std::string go; std::getline(std::cin, go);) {
    auto t0 = std::chrono::steady_clock::now();
    auto value = nlohmann::ordered_json::parse(message);
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    std::fflush(stdout);
    if (!value.is_object()) return 1;
  }
  return 0;
}
