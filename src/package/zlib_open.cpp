/*
 * Inflates zlib-wrapped deflate streams piece by piece and hands the output to an InflateOutput
 * sink in chunks of at most kOutChunk bytes. Begin allocates the z_stream state and the output
 * buffer on first use and resets the stream. Feed then runs inflate over each input piece, and
 * Finish confirms that the stream reached its end. Once error_ is set it stays set, so Feed and
 * Finish keep returning false until Begin clears it. InflateBuffer chains Begin, Feed and Finish
 * over a whole string, writing into a sink capped at max_out.
 */
#include "package/zlib_open.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace zlibopen {

struct Inflater::State {
  z_stream z;
};

Inflater::Inflater() {}

// End runs first, so inflateEnd still sees the allocated state; if Begin never ran, both pointers
// are null and free does nothing.
Inflater::~Inflater() {
  End();
  std::free(out_);
  std::free(state_);
}

// active_ makes inflateEnd run only after a successful inflateInit, so calling End repeatedly does
// no harm.
void Inflater::End() {
  if (active_) inflateEnd(&state_->z);
  active_ = false;
}

bool Inflater::Fail(int code) {
  // zlib's own text in z.msg wins; otherwise zError gives the code's text. Ending the stream here
  // lets callers write "return Fail(rc)".
  const char* msg = (state_ && state_->z.msg) ? state_->z.msg : nullptr;
  if (!msg) msg = code == Z_NEED_DICT ? "need dictionary" : zError(code);
  error_ = msg ? msg : "inflate error";
  End();
  return false;
}

bool Inflater::Begin() {
  End();
  finished_ = false;
  total_out_ = 0;
  error_.clear();
  if (!state_) state_ = static_cast<State*>(std::calloc(1, sizeof(State)));
  if (!out_) out_ = static_cast<char*>(std::malloc(kOutChunk));
  if (!state_ || !out_) {
    error_ = "insufficient memory";
    return false;
  }
  // Zeroing sets zalloc, zfree, opaque, next_in and avail_in before inflateInit, so zlib uses its
  // default allocators and sees no pending input.
  std::memset(&state_->z, 0, sizeof(state_->z));
  int rc = inflateInit(&state_->z);
  if (rc != Z_OK) return Fail(rc);
  active_ = true;
  return true;
}

bool Inflater::Feed(const char* in, size_t n, InflateOutput& out) {
  // A stored error makes every later call fail.
  if (!error_.empty()) return false;
  // An empty piece succeeds before any state check, even after the end of the stream.
  if (n == 0) return true;
  if (finished_) {
    error_ = "data after end of stream";
    return false;
  }
  if (!active_) {
    error_ = "stream not started";
    return false;
  }
  z_stream& z = state_->z;
  while (n > 0) {
    // avail_in is 32 bits wide; feed very large pieces in slices.
    uInt slice = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = slice;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out_);
      z.avail_out = static_cast<uInt>(kOutChunk);
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t produced = kOutChunk - z.avail_out;
      // Z_BUF_ERROR only means no progress was possible, so it ends the inner loop instead of
      // failing.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(rc);
      if (produced) {
        total_out_ += produced;
        out.Put(out_, produced);
      }
      if (rc == Z_STREAM_END) {
        finished_ = true;
        // Unconsumed bytes in this slice plus all later slices: with n=100, slice=100 and
        // avail_in=4 after Z_STREAM_END, left is 4 and the call fails.
        size_t left = z.avail_in + (n - slice);
        End();
        if (left) {
          error_ = "data after end of stream";
          return false;
        }
        return true;
      }
      // Done with this slice when zlib has taken all input and had room to
      // spare; a full output buffer may hide more pending output.
      if (z.avail_in == 0 && z.avail_out != 0) break;
      if (rc == Z_BUF_ERROR) break;
    }
    in += slice;
    n -= slice;
  }
  return true;
}

bool Inflater::Finish() {
  if (!error_.empty()) return false;
  if (!finished_) {
    End();
    error_ = "unexpected end of compressed data";
    return false;
  }
  return true;
}

namespace {
// Collects output up to max_. The first piece that would pass the cap sets over_, and that piece
// and every later one are dropped, so the string never exceeds max_.
class StringOutput : public InflateOutput {
 public:
  StringOutput(std::string& s, size_t max) : s_(s), max_(max) {}
  void Put(const char* data, size_t n) override {
    // Comparing against max_ - size cannot overflow, because size never exceeds max_: with max 10,
    // size 8 and n 3, 3 > 2 marks the output as over.
    if (over_ || n > max_ - s_.size()) {
      over_ = true;
      return;
    }
    s_.append(data, n);
  }
  bool over() const { return over_; }

 private:
  std::string& s_;
  size_t max_;
  bool over_ = false;
};
}  // namespace

// An over-cap result is reported only when inflation itself succeeded; otherwise the inflater's
// error is returned. In both cases out is cleared.
bool InflateBuffer(const std::string& in, std::string& out, std::string& error, size_t max_out) {
  out.clear();
  error.clear();
  Inflater inf;
  StringOutput sink(out, max_out);
  bool ok = inf.Begin() && inf.Feed(in.data(), in.size(), sink) && inf.Finish();
  if (ok && sink.over()) {
    ok = false;
    error = "inflated data too large";
  } else if (!ok) {
    error = inf.error();
  }
  if (!ok) out.clear();
  return ok;
}

}  // namespace zlibopen
