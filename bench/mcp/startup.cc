// Start-up cost of the MCP role: a fresh `morvex --mcp` answering initialize + tools/list for the
// project assistant, against starting /bin/true with the same harness, plus peak memory.
// Built and run by bench/mcp/run.sh. Usage: startup <morvex> <runs> [<another morvex>]; the other
// build, when given, takes its turn in each round too, so two builds compare in one run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kRequests[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";

struct Run {
  double ms;
  long peak_kib;
  int lines;
  int status;
};

// Starts argv with the requests on stdin, reads its stdout to the end and reaps it.
Run once(char* const argv[]) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    execv(argv[0], argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  (void)!write(in[1], kRequests, sizeof kRequests - 1);
  close(in[1]);
  Run r{};
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.lines += std::count(buf, buf + n, '\n');
  close(out[0]);
  struct rusage usage;
  wait4(pid, &r.status, 0, &usage);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = usage.ru_maxrss;
  return r;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <morvex> <runs> [<another morvex>]\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[2]);
  char true_path[] = "/bin/true";
  char* base_argv[] = {true_path, nullptr};
  char mcp_flag[] = "--mcp";
  char* mcp_argv[] = {argv[1], mcp_flag, nullptr};
  char* other_argv[] = {argc > 3 ? argv[3] : nullptr, mcp_flag, nullptr};
  bool other = argc > 3;
  once(base_argv);  // warm the page cache
  once(mcp_argv);
  if (other) once(other_argv);
  // The sides take turns, so a burst of load lands on both halves of a pair, and the answer is the
  // median of the per-pair ratios.
  std::vector<double> base_ms, mcp_ms, ratios, other_ms, other_ratios;
  long base_peak = 0, mcp_peak = 0, other_peak = 0;
  for (int i = 0; i < runs; ++i) {
    Run base = once(base_argv);
    Run mcp = once(mcp_argv);
    if (other) {
      Run o = once(other_argv);
      if (o.status != 0 || o.lines != 2) {
        std::fprintf(stderr, "%s --mcp did not answer as expected (status %d, %d lines)\n", argv[3], o.status, o.lines);
        return 1;
      }
      other_ms.push_back(o.ms), other_ratios.push_back(o.ms / base.ms), other_peak = std::max(other_peak, o.peak_kib);
    }
    if (mcp.status != 0 || mcp.lines != 2) {
      std::fprintf(stderr, "morvex --mcp did not answer as expected (status %d, %d lines)\n", mcp.status, mcp.lines);
      return 1;
    }
    base_ms.push_back(base.ms), mcp_ms.push_back(mcp.ms), ratios.push_back(mcp.ms / base.ms);
    base_peak = std::max(base_peak, base.peak_kib), mcp_peak = std::max(mcp_peak, mcp.peak_kib);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  double ratio = median(ratios);
  double peak_mb = mcp_peak * 1024.0 / 1e6;
  std::printf("/bin/true      median %6.2f ms   peak %5.1f MB\n", median(base_ms), base_peak * 1024.0 / 1e6);
  std::printf("morvex --mcp   median %6.2f ms   peak %5.1f MB\n", median(mcp_ms), peak_mb);
  std::printf("median of per-pair ratios %.2fx (target <= 2.5x), peak %.1f MB (target <= 6 MB), %d pairs, load average %.1f\n",
              ratio, peak_mb, runs, load[0]);
  if (other) {
    std::printf("other build    median %6.2f ms   peak %5.1f MB   median of per-pair ratios %.2fx (%s)\n",
                median(other_ms), other_peak * 1024.0 / 1e6, median(other_ratios), argv[3]);
  }
  return ratio <= 2.5 && peak_mb <= 6 ? 0 : 1;
}
