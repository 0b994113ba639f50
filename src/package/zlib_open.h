// Inflate wrapper around zlib's stream interface. Entries of a package are
// zlib-wrapped deflate streams of any size, so the wrapper works in bounded
// pieces: input is fed as it is read and the output is handed on in pieces
// of at most kOutChunk bytes. Errors are results carrying zlib's own text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zlibopen {

// Largest single piece handed to an InflateOutput. Large pieces mean fewer
// writes and fewer copies into zlib's window; the buffer is allocated once.
constexpr size_t kOutChunk = 256 * 1024;

class InflateOutput {
 public:
  virtual void Put(const char* data, size_t n) = 0;

 protected:
  ~InflateOutput() = default;
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts a new stream (zlib header expected). False (with error()) when
  // zlib cannot initialise.
  bool Begin();
  // Inflates the next input piece, handing every produced byte to out.
  // False on a zlib error or on bytes after the end of the stream; error()
  // then holds the text (zlib's message where zlib gives one).
  bool Feed(const char* in, size_t n, InflateOutput& out);
  // Call after the last Feed: false (with error()) when the stream did not
  // reach its end.
  bool Finish();
  bool finished() const { return finished_; }
  const std::string& error() const { return error_; }
  uint64_t total_out() const { return total_out_; }

 private:
  void End();
  bool Fail(int code);

  struct State;
  State* state_ = nullptr;
  char* out_ = nullptr;
  bool active_ = false;
  bool finished_ = false;
  uint64_t total_out_ = 0;
  std::string error_;
};

// Whole-buffer form: inflates one complete zlib stream into out, refusing
// results larger than max_out (a package is hostile). False with error set.
bool InflateBuffer(const std::string& in, std::string& out, std::string& error,
                   size_t max_out = 256u * 1024 * 1024);

}  // namespace zlibopen
