// Times the JSON library parsing one message, the floor of any bridge that must read it.
// Usage: parse <file> <runs>; prints the median in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string message = text.str();
  std::vector<double> times;
  for (int i = 0; i < std::atoi(argv[2]); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto value = nlohmann::ordered_json::parse(message);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!value.is_object()) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.3f\n", times[times.size() / 2]);
  return 0;
}
