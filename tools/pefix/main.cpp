// pefix IMAGE: rewrites a linked Windows image in place so that its PE
// header starts at offset 256 (the layout the package format needs).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "package/pe_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pefix IMAGE.exe\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pefix: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  in.close();
  std::string image = ss.str();
  std::string error;
  if (!pe::MoveHeaderTo256(image, &error)) {
    std::fprintf(stderr, "pefix: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "pefix: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
