// Runs the collider fuzzing harness without a fuzzing engine: every input of
// a corpus directory, then a fixed stream of pseudo-random inputs spread
// evenly over every class pair, so that a plain (or sanitizer) build checks
// the collider contract the same way every time.
//
//   zel-fuzz-replay [corpus-dir] [--runs N] [--seed S]
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "collide_fuzz.h"

int main(int argc, char **argv) {
  std::string corpus;
  long runs = 20000;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::strtol(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else
      corpus = argv[i];
  }
  LLVMFuzzerInitialize(&argc, &argv);

  long corpus_runs = 0;
  if (!corpus.empty()) {
    DIR *dir = opendir(corpus.c_str());
    if (dir == nullptr) {
      std::fprintf(stderr, "zel-fuzz-replay: cannot read '%s'\n", corpus.c_str());
      return 1;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(corpus + "/" + e->d_name);
    closedir(dir);
    for (const std::string &name : names) {
      std::ifstream f(name, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++corpus_runs;
    }
  }

  int classes[32];
  const int nc = zelFuzzClasses(classes, 32);
  const long pairs = static_cast<long>(nc) * nc;
  const long per_pair = runs / pairs + 1;
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes;
  for (long p = 0; p < pairs; ++p) {
    for (long r = 0; r < per_pair; ++r) {
      bytes.resize(8 + gen() % 120);
      for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
      bytes[0] = static_cast<uint8_t>(p / nc);
      bytes[1] = static_cast<uint8_t>(p % nc);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
  }
  std::printf("collider fuzz replay: %ld corpus inputs, %ld class pairs x %ld inputs = %ld executions\n",
              corpus_runs, pairs, per_pair, corpus_runs + pairs * per_pair);
  const ZelFuzzStats &st = zelFuzzStats();
  std::printf("  %ld inputs with sane values; %ld contacts checked in full, %ld in all\n",
              st.sane_inputs, st.sane_contacts, st.contacts);
  return 0;
}
