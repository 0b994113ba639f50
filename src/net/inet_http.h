// HTTP client (InetHTTP), portable half: naming, sizing, texts and the
// error-page test. The transfer itself is in inet_http_win.h.
#pragma once
#include <cstdint>
#include <string>

// Process-wide abort flag: cleared by a caller before a download, set by the
// main window when it is asked to close; read before and after every read.
void SetDownloadAbort(bool abort);
bool DownloadAborted();

// The URL actually opened: "http://" in front unless the URL already names
// a scheme ("http://", "HTTP://", "https://", ...).
std::string NormalizeDownloadUrl(const std::string& url);

// The file name shown to the user: the last component of the URL once '/'
// is read as '\'.
std::string DownloadShownName(const std::string& url);

// Bytes per read: length / 10, clamped to 1..8192.
uint32_t DownloadChunkSize(uint32_t length);

// DOS date-time (date << 16 | time) of a calendar time; 0 when the time is
// outside what DOS can hold (before 1980, after 2107) or not a valid date.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

// Partial file of a download: target + "." + decimal(length + last-modified
// DOS date-time), summed in 32 bits (wrapping).
std::string PartialFileName(const std::string& target, uint32_t length, uint32_t dos_time);

// True when name (a bare file name) is a partial file of target_name:
// target_name + "." + decimal digits.
bool IsPartialFileOf(const std::string& name, const std::string& target_name);

// Bytes asked for per read. A read returns only once it is filled (or the
// body ends), and the window's messages wait meanwhile, so the size follows
// the link: it starts at kDownloadMinRead, doubles after a read that took
// less than kDownloadQuickReadMs and halves after one that took more than
// kDownloadSlowReadMs. On a fast link reads grow to kDownloadBlockSize, where
// the per-read cost (message dispatch, a call into the Internet library)
// vanishes beside the copying; on a slow one a close request still waits for
// no more than about one slow read.
constexpr uint32_t kDownloadMinRead = 8192;
constexpr uint32_t kDownloadBlockSize = 256u * 1024;
constexpr uint32_t kDownloadQuickReadMs = 20;
constexpr uint32_t kDownloadSlowReadMs = 60;
// The size of the next read after one of `current` bytes took elapsed_ms;
// always within kDownloadMinRead..kDownloadBlockSize.
uint32_t NextDownloadReadSize(uint32_t current, uint32_t elapsed_ms);

// Progress steps a read of the bytes from done_before to done_after earns:
// one per chunk it reaches into, as if each chunk had been read on its own
// (ceil(after / chunk) - ceil(before / chunk)). Summed over a transfer the
// steps reach ceil(length / chunk), the end of the progress range.
int64_t DownloadStepsCovered(uint64_t done_before, uint64_t done_after, uint32_t chunk);

// Progress range of a transfer: start position (downloaded / chunk, rounded,
// plus 1) and maximum (ceil(length / chunk) + 1).
int64_t DownloadProgressStart(uint64_t downloaded, uint32_t chunk);
int64_t DownloadProgressMax(uint32_t length, uint32_t chunk);

// ---- resuming into the partial file of the same server copy ----
// A download first learns the copy's identity (length and last-modified)
// from a probe for its first byte, then asks only for what its partial file
// lacks. Nothing of a doubtful answer is appended: the body is then fetched
// whole into a fresh partial file.

// Length of the server's copy from the probe's answer: the total of a 206's
// Content-Range ("bytes 0-0/TOTAL"), or the Content-Length of a 200 (a
// server that ignores ranges); 0 when unknown or not a 32-bit length.
uint32_t DownloadCopyLength(int status, bool length_sent, uint32_t content_length,
                            const std::string& content_range);

// The byte to ask the body from: the partial file's size when it holds a
// proper prefix (0 < size < length) of a copy with a last-modified date (the
// only thing that tells a changed copy of the same length), else 0: whole.
uint64_t DownloadResumeFrom(uint64_t partial_size, uint32_t length, bool dated);

// Request headers asking for the body from byte `from` of the copy dated
// last_modified (the header text as the server sent it), only if still
// that copy; "" when the date is no single printable line of sane length.
std::string DownloadResumeHeaders(uint64_t from, const std::string& last_modified);

// "bytes FIRST-LAST/TOTAL" (unit in any case, blanks around the parts);
// false on anything else, on more than 19 digits, first > last or
// last >= total.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total);

enum class ResumeAnswer {
  kWhole,     // the body is the whole file: write it into a fresh partial file
  kAppend,    // the body is exactly the rest: append it
  kAskAgain,  // unusable: drop it and ask for the whole file without a range
};
// What to do with the answer to a request asking from byte `from` (0: no
// range asked) of a copy of `length` bytes. Appends only a 206 whose
// Content-Range is "bytes from-(length-1)/length" and whose Last-Modified
// is the probe's (same_date); a 200 is the whole file.
ResumeAnswer JudgeResumeAnswer(uint64_t from, uint32_t length, int status,
                               const std::string& content_range, bool same_date);

// What a partial file was fetched from, kept beside it (PartialIdentityFile):
// the exact length, Last-Modified text and ETag (empty when not sent) of the
// server's copy. Its name sums length and date in 32 bits, so two copies
// (one re-uploaded an hour later and 2048 bytes shorter) can share it; only
// this record tells them apart.
std::string PartialIdentityFile(const std::string& partial);  // partial + ".id"
std::string PartialIdentityText(uint32_t length, const std::string& last_modified,
                                const std::string& etag);
// Whether the record read from beside a partial file (at most a few hundred
// bytes; anything longer or damaged never matches) names this copy.
bool PartialIdentityMatches(const std::string& record, uint32_t length,
                            const std::string& last_modified, const std::string& etag);
// True when name (a bare file name) is the record of a partial file of
// target_name: target_name + "." + decimal digits + ".id".
bool IsPartialIdentityFileOf(const std::string& name, const std::string& target_name);

// The size of a remote file as a size query learns it without its body:
// from a HEAD answer (status 200 with a length), else from a one-byte range
// read (a 206's Content-Range total, or a 200's Content-Length whose body is
// left unread). -1 when neither tells.
int32_t RemoteSizeFromHead(int status, bool length_sent, uint32_t content_length);
int32_t RemoteSizeFromRangeRead(int status, bool length_sent, uint32_t content_length,
                                const std::string& content_range);
// Whether the range read is tried after a HEAD answer (status 0: none came):
// only when HEAD went unanswered, was refused as a method (405, 501) or
// came without a length; an error status such as 404 is the answer.
bool SizeQueryTriesRangeRead(int head_status, int32_t head_size);

// Sizes shown in KB above 102400 bytes and in MB above 10485760 bytes.
bool DownloadShowsKB(uint32_t length);
bool DownloadShowsMB(uint32_t length);

// Most bytes a download into memory holds: its callers fetch small INI files,
// and a 32-bit process must not grow a string to a length a server names.
constexpr uint32_t kMaxMemoryDownload = 4u * 1024 * 1024;
// Whether an in-memory download may go on with this many bytes, announced by
// the server before the body or received so far.
bool MemoryDownloadFits(uint64_t bytes);

// Error texts of a transfer.
std::string InetErrorInitFailed();                           // Unable to initialize "WinINet.dll"
// "Unable to open Internet Connection: " + URL; when the library's error code
// says the server's certificate was refused, " (" + what was wrong + ")"
// follows: the server was reached, and the plain text would send the user
// looking for a network fault.
std::string InetErrorOpenFailed(const std::string& url, uint32_t error_code = 0);
// What was wrong with the server's certificate for WinINet's certificate
// error codes (12037, 12038, 12045, ...); empty for any other code.
std::string InetCertificateProblem(uint32_t error_code);
std::string InetErrorFileNotFound(const std::string& url);   // URL --- File Not Found !
// shown + " --- Error downloading file", plus " (" + detail + ")" when given.
std::string InetErrorReadFailed(const std::string& shown, const std::string& detail);
std::string InetErrorAborted();                              // Download Aborted
// A body that ended before the announced length, or came without a length:
// read errors with a detail saying so.
std::string InetErrorIncomplete(const std::string& shown, uint64_t got, uint32_t length);
std::string InetErrorNoLength(const std::string& shown);
// shown + " --- File too large (more than 4 MiB)": an in-memory download
// over kMaxMemoryDownload.
std::string InetErrorTooLarge(const std::string& shown);

// Whether a fetched file (path, first 1000 bytes read when it exists) or
// content looks like a web server's error page. Within the first 1000
// characters, any case, each marker taken at its first occurrence: "<TITLE"
// present, the first "404" behind it and the first "</TITLE>" behind that;
// or "<HTML>", "<HEAD>", "<TITLE>", "</TITLE>" first occurring in that order.
bool IsHtmlErrorPage(const std::string& path, const std::string& content);

// message := default, or the markup "404 File Not Found" text for url when
// the path or content is an error page.
void DescribeDownloadFailure(const std::string& path, const std::string& content,
                             const std::string& url, std::string& message,
                             const std::string& default_message);
