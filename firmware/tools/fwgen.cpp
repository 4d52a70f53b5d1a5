// Writes a deterministic stand-in firmware image: a short text header naming
// the image, then pseudo-random bytes seeded by the name, so that each image
// has a distinct, repeatable content that tests can compare byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME SIZE OUTPUT\n", argv[0]);
    return 2;
  }
  std::string name = argv[1];
  char* end = nullptr;
  unsigned long size = std::strtoul(argv[2], &end, 10);
  if (!end || *end || size == 0 || size > (64ul << 20)) {
    std::fprintf(stderr, "fwgen: bad size %s\n", argv[2]);
    return 2;
  }
  std::vector<unsigned char> data(size);
  std::uint64_t state = 1469598103934665603ull; // FNV-1a of the name seeds xorshift
  for (unsigned char c : name) state = (state ^ c) * 1099511628211ull;
  for (auto& b : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<unsigned char>(state >> 24);
  }
  std::string header = "BREVIK ARC STAND-IN FIRMWARE " + name;
  for (std::size_t i = 0; i < header.size() && i < size; ++i) data[i] = static_cast<unsigned char>(header[i]);

  FILE* f = std::fopen(argv[3], "wb");
  if (!f) {
    std::perror(argv[3]);
    return 1;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "fwgen: cannot write %s\n", argv[3]);
    std::remove(argv[3]);
    return 1;
  }
  return 0;
}
