/*
 * Holds the decisions and texts around an HTTP download rather than the transfer itself. This
 * covers URL and shown-name handling, progress chunk arithmetic, the adaptive read size, the name
 * and identity record of a partial copy, Content-Range parsing, resume decisions, remote size
 * queries, error messages and detection of an HTML error page. Resuming passes through
 * DownloadResumeFrom and DownloadResumeHeaders, then JudgeResumeAnswer on the server's reply,
 * whose Content-Range goes through ParseContentRange. The only shared state is the abort flag
 * behind SetDownloadAbort and DownloadAborted, and IsHtmlErrorPage is the only function that reads
 * a file.
 */
#include "net/inet_http.h"

#include <cstdio>

namespace {

bool g_download_abort = false;

// Only the head of a page decides; a large file is never read whole.
constexpr size_t kErrorPageWindow = 1000;
// A record of length, date and tag: header texts of sane length only.
constexpr size_t kMaxPartialIdentityBytes = 1024;

// ASCII only: bytes outside a-z, those of other code pages included, pass unchanged, so case is
// ignored for Latin letters only.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when every needle occurs and the first occurrence of each lies
// behind the first occurrence of the one before.
bool FirstOccurrencesInOrder(const std::string& text, const char* const* needles, size_t count) {
  // previous is compared only for i > 0, so its starting value never matters.
  size_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = text.find(needles[i]);
    // Only first occurrences count. For example, in "404 <TITLE>x</TITLE>" the 404 lies before
    // <TITLE, so the test fails even though no later 404 is looked for.
    if (at == std::string::npos || (i > 0 && at <= previous)) return false;
    previous = at;
  }
  return true;
}

}  // namespace

void SetDownloadAbort(bool abort) { g_download_abort = abort; }
bool DownloadAborted() { return g_download_abort; }

std::string NormalizeDownloadUrl(const std::string& url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
  size_t i = 0;
  if (!url.empty() && IsAlpha(url[0])) {
    i = 1;
    while (i < url.size() &&
           (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
      ++i;
    // i never passes the size, so compare does not throw; a tail shorter than three characters
    // simply compares unequal.
    if (url.compare(i, 3, "://") == 0) return url;
  }
  return "http://" + url;
}

std::string DownloadShownName(const std::string& url) {
  std::string s = url;
  for (char& c : s)
    if (c == '/') c = '\\';
  const size_t slash = s.rfind('\\');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

uint32_t DownloadChunkSize(uint32_t length) {
  // One tenth of the length, kept between 1 and 8192 bytes: 50000 gives 5000, 5 gives 1 and
  // 1000000 gives 8192.
  uint32_t chunk = length / 10;
  if (chunk < 1) chunk = 1;
  if (chunk > 8192) chunk = 8192;
  return chunk;
}

// Packs the DOS date into the high 16 bits (years since 1980 in seven bits, month in four, day in
// five) and the time into the low 16 (hour in five, minute in six, halved seconds in five). For
// example, 1980-01-01 00:00:00 gives a date of 33 and a result of 0x00210000. A result of 0 marks
// an invalid date.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // February is given 29 days here; the leap-year check below removes the 29th when the year is
  // not a leap year.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return 0;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(month) << 5) | static_cast<uint32_t>(day);
  const uint32_t time = (static_cast<uint32_t>(hour) << 11) |
                        (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
  return (date << 16) | time;
}

std::string PartialFileName(const std::string& target, uint32_t length, uint32_t dos_time) {
  const uint32_t sum = length + dos_time;  // unsigned: wraps like the stored names expect
  // For example, target a.zip with length 1000 and time 2162688 gives a.zip.2163688.
  return target + "." + std::to_string(sum);
}

bool IsPartialFileOf(const std::string& name, const std::string& target_name) {
  // Needs the target, a dot and at least one digit, so the name must be at least two characters
  // longer than the target.
  if (name.size() <= target_name.size() + 1) return false;
  for (size_t i = 0; i < target_name.size(); ++i)
    if (Upper(name[i]) != Upper(target_name[i])) return false;  // Windows names: any case
  if (name[target_name.size()] != '.') return false;
  // Only digits may follow the dot, as in the decimal sum that PartialFileName appends: A.ZIP.123
  // is a partial copy of a.zip, but a.zip.12x is not.
  for (size_t i = target_name.size() + 1; i < name.size(); ++i)
    if (!IsDigit(name[i])) return false;
  return true;
}

int64_t DownloadProgressStart(uint64_t downloaded, uint32_t chunk) {
  // A zero chunk counts as 1 so the division below cannot be by zero.
  if (chunk == 0) chunk = 1;
  // Rounds the bytes already held to the nearest chunk and adds one. For example, 15000 bytes in
  // chunks of 8192 gives (15000 + 4096) / 8192 = 2, so the result is 3.
  return static_cast<int64_t>((downloaded + chunk / 2) / chunk) + 1;
}

uint32_t NextDownloadReadSize(uint32_t current, uint32_t elapsed_ms) {
  uint32_t next = current;
  // A quick read doubles the size and a slow one halves it; in between it stays the same. Doubling
  // only at or below half the block size keeps current * 2 from passing the block size or
  // overflowing.
  if (elapsed_ms < kDownloadQuickReadMs)
    next = current <= kDownloadBlockSize / 2 ? current * 2 : kDownloadBlockSize;
  else if (elapsed_ms > kDownloadSlowReadMs)
    next = current / 2;
  if (next < kDownloadMinRead) next = kDownloadMinRead;
  if (next > kDownloadBlockSize) next = kDownloadBlockSize;
  return next;
}

int64_t DownloadStepsCovered(uint64_t done_before, uint64_t done_after, uint32_t chunk) {
  if (chunk == 0) chunk = 1;
  if (done_after <= done_before) return 0;
  // Counts the chunk boundaries crossed, with each part-filled chunk rounded up. For example,
  // going from 8000 to 17000 in chunks of 8192 gives 3 - 1 = 2 steps.
  const uint64_t before = (done_before + chunk - 1) / chunk;
  const uint64_t after = (done_after + chunk - 1) / chunk;
  return static_cast<int64_t>(after - before);
}

int64_t DownloadProgressMax(uint32_t length, uint32_t chunk) {
  if (chunk == 0) chunk = 1;
  // The length is widened to 64 bits so that adding the chunk cannot wrap. For example, 50000 in
  // chunks of 5000 gives 10 chunks plus one, so the result is 11.
  return static_cast<int64_t>((static_cast<uint64_t>(length) + chunk - 1) / chunk) + 1;
}

namespace {

// Reads decimal digits at text[*at]: at most 19 (below 2^63, no overflow)
// and at least one.
bool ReadNumber(const std::string& text, size_t* at, uint64_t* value) {
  uint64_t v = 0;
  size_t n = 0;
  while (*at < text.size() && IsDigit(text[*at])) {
    if (++n > 19) return false;
    v = v * 10 + static_cast<uint64_t>(text[*at] - '0');
    ++*at;
  }
  *value = v;
  // On success *at rests on the first non-digit; on failure *at may already have moved.
  return n > 0;
}

void SkipBlanks(const std::string& text, size_t* at) {
  while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t')) ++*at;
}

}  // namespace

// Accepts "bytes a-b/t" with the unit in any case, blanks or tabs around each part and nothing
// after it. For example, "bytes 100-199/1000" gives 100, 199 and 1000. An unknown total "*" fails.
// The outputs are written only on success.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
  // A header line is short; anything longer is not one we sent for.
  if (text.size() > 200) return false;
  size_t at = 0;
  SkipBlanks(text, &at);
  static const char kUnit[] = "BYTES";
  // sizeof counts the NUL, so the test i + 1 stops before it.
  for (size_t i = 0; i + 1 < sizeof kUnit; ++i, ++at)
    if (at >= text.size() || Upper(text[at]) != kUnit[i]) return false;
  // At least one blank must separate the unit from the first number.
  if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return false;
  SkipBlanks(text, &at);
  uint64_t a = 0, b = 0, t = 0;
  if (!ReadNumber(text, &at, &a)) return false;
  SkipBlanks(text, &at);
  if (at >= text.size() || text[at++] != '-') return false;
  SkipBlanks(text, &at);
  if (!ReadNumber(text, &at, &b)) return false;
  SkipBlanks(text, &at);
  if (at >= text.size() || text[at++] != '/') return false;
  SkipBlanks(text, &at);
  if (!ReadNumber(text, &at, &t)) return false;
  SkipBlanks(text, &at);
  // Trailing text fails, and so does a last byte at or past the total, so a total of 0 never
  // succeeds.
  if (at != text.size() || a > b || b >= t) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

uint32_t DownloadCopyLength(int status, bool length_sent, uint32_t content_length,
                            const std::string& content_range) {
  // A 200 copies its Content-Length when one was sent; no length, or 0xFFFFFFFF, gives 0.
  if (status == 200) return length_sent && content_length != 0xFFFFFFFFu ? content_length : 0;
  uint64_t first = 0, last = 0, total = 0;
  // A 206 counts only when its range starts at byte 0, and then its total is the length. For
  // example, "bytes 0-499/1000" gives 1000, while any other status, or a range from 100, gives 0.
  if (status != 206 || !ParseContentRange(content_range, &first, &last, &total) || first != 0)
    return 0;
  // 0xFFFFFFFF stands for "no length" in a download.
  return total < 0xFFFFFFFFu ? static_cast<uint32_t>(total) : 0;
}

uint64_t DownloadResumeFrom(uint64_t partial_size, uint32_t length, bool dated) {
  // Resumes only for a dated copy whose size lies between 1 and length - 1; an empty or already
  // complete copy starts again from 0.
  return dated && partial_size > 0 && partial_size < length ? partial_size : 0;
}

std::string DownloadResumeHeaders(uint64_t from, const std::string& last_modified) {
  if (from == 0 || last_modified.empty() || last_modified.size() > 100) return std::string();
  for (char c : last_modified)
    if (c < ' ' || c > '~') return std::string();  // no line breaks into the request
  // For example, from 500 and a date D gives "Range: bytes=500-" and "If-Range: D", each ending in
  // CRLF, so the server sends either the rest of the file or the whole of it.
  return "Range: bytes=" + std::to_string(from) + "-\r\nIf-Range: " + last_modified + "\r\n";
}

ResumeAnswer JudgeResumeAnswer(uint64_t from, uint32_t length, int status,
                               const std::string& content_range, bool same_date) {
  // Nothing to resume, or a 200 reply, means the whole file is being sent and the copy restarts.
  if (from == 0 || status == 200) return ResumeAnswer::kWhole;
  uint64_t first = 0, last = 0, total = 0;
  // Appends only when the reply is exactly the missing rest: from 500 with length 1000 needs
  // "bytes 500-999/1000" and an unchanged date. Any other reply asks again.
  if (status == 206 && same_date && from < length &&
      ParseContentRange(content_range, &first, &last, &total) && first == from &&
      total == length && last == total - 1)
    return ResumeAnswer::kAppend;
  return ResumeAnswer::kAskAgain;
}

std::string PartialIdentityFile(const std::string& partial) { return partial + ".id"; }

std::string PartialIdentityText(uint32_t length, const std::string& last_modified,
                                const std::string& etag) {
  // For example, length 1000, date D and tag E give Length=1000, Last-Modified=D and ETag=E, each
  // ending in CRLF.
  return "Length=" + std::to_string(length) + "\r\nLast-Modified=" + last_modified +
         "\r\nETag=" + etag + "\r\n";
}

bool PartialIdentityMatches(const std::string& record, uint32_t length,
                            const std::string& last_modified, const std::string& etag) {
  // A copy without a date cannot be told from a changed one of its length.
  if (last_modified.empty() || record.size() > kMaxPartialIdentityBytes) return false;
  // An exact byte comparison: any change of length, date or tag, or any extra text in the record,
  // fails.
  return record == PartialIdentityText(length, last_modified, etag);
}

bool IsPartialIdentityFileOf(const std::string& name, const std::string& target_name) {
  static const char kSuffix[] = ".id";
  const size_t n = sizeof kSuffix - 1;
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(name[name.size() - n + i]) != Upper(kSuffix[i])) return false;
  // Strips a trailing .id in any case and checks the rest as a partial name, so a.zip.123.ID
  // belongs to a.zip.
  return IsPartialFileOf(name.substr(0, name.size() - n), target_name);
}

int32_t RemoteSizeFromHead(int status, bool length_sent, uint32_t content_length) {
  // Only a 200 with a length that fits a signed 32-bit value counts; otherwise -1 means the size
  // is unknown.
  return status == 200 && length_sent && content_length <= 0x7FFFFFFFu
             ? static_cast<int32_t>(content_length)
             : -1;
}

int32_t RemoteSizeFromRangeRead(int status, bool length_sent, uint32_t content_length,
                                const std::string& content_range) {
  // A 200 to a range request means the whole file was sent, so its Content-Length is read as for a
  // HEAD; a 206 takes its size from the Content-Range total.
  if (status == 200) return RemoteSizeFromHead(status, length_sent, content_length);
  const uint32_t length = DownloadCopyLength(status, length_sent, content_length, content_range);
  return length > 0 && length <= 0x7FFFFFFFu ? static_cast<int32_t>(length) : -1;
}

bool SizeQueryTriesRangeRead(int head_status, int32_t head_size) {
  // No answer (status 0), a HEAD the server refuses (405 or 501), or a 200 without a usable length
  // leads to a range read.
  return head_status == 0 || head_status == 405 || head_status == 501 ||
         (head_status == 200 && head_size < 0);
}

// Above 100 KiB the size is shown in KB, and above 10 MiB in MB.
bool DownloadShowsKB(uint32_t length) { return length > 102400u; }
bool DownloadShowsMB(uint32_t length) { return length > 10485760u; }

std::string InetErrorInitFailed() { return "Unable to initialize \"WinINet.dll\""; }

std::string InetCertificateProblem(uint32_t error_code) {
  // Built-in texts: the library's own message table lacks some of these
  // codes (Wine has none for 12045), and the system table has none at all.
  switch (error_code) {
    case 12037: return "the server's security certificate has expired or is not yet valid";
    case 12038: return "the server's security certificate is for another name";
    case 12045: return "the server's security certificate is not from a trusted authority";
    case 12055: return "the server's security certificate has errors";
    // Wine also gives 12057 for a certificate whose issuer it cannot find.
    case 12056:
    case 12057: return "the server's security certificate could not be checked (unknown issuer or revocation status)";
    case 12169: return "the server's security certificate is invalid";
    case 12170: return "the server's security certificate has been revoked";
    default: return std::string();
  }
}

std::string InetErrorOpenFailed(const std::string& url, uint32_t error_code) {
  std::string e = "Unable to open Internet Connection: " + url;
  const std::string problem = InetCertificateProblem(error_code);
  // A certificate error adds its text in parentheses; any other code leaves the URL alone in the
  // message.
  if (!problem.empty()) e += " (" + problem + ")";
  return e;
}

std::string InetErrorFileNotFound(const std::string& url) { return url + " --- File Not Found !"; }

std::string InetErrorReadFailed(const std::string& shown, const std::string& detail) {
  std::string e = shown + " --- Error downloading file";
  if (!detail.empty()) e += " (" + detail + ")";
  return e;
}

std::string InetErrorAborted() { return "Download Aborted"; }

std::string InetErrorIncomplete(const std::string& shown, uint64_t got, uint32_t length) {
  return InetErrorReadFailed(shown, "received " + std::to_string(got) + " of " +
                                        std::to_string(length) + " bytes");
}

std::string InetErrorNoLength(const std::string& shown) {
  return InetErrorReadFailed(shown, "the server sent no file length");
}

bool MemoryDownloadFits(uint64_t bytes) { return bytes <= kMaxMemoryDownload; }

std::string InetErrorTooLarge(const std::string& shown) {
  // The limit is shown in whole MiB, rounded down.
  return shown + " --- File too large (more than " + std::to_string(kMaxMemoryDownload / 1048576) +
         " MiB)";
}

bool IsHtmlErrorPage(const std::string& path, const std::string& content) {
  std::string text = content;
  if (!path.empty()) {
    // A readable file replaces content; if the file cannot be opened, content is checked instead.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[kErrorPageWindow];
      const size_t n = std::fread(buf, 1, sizeof buf, f);
      std::fclose(f);
      text.assign(buf, n);
    }
  }
  // content is cut to the same window when no file was read.
  if (text.size() > kErrorPageWindow) text.resize(kErrorPageWindow);
  for (char& c : text) c = Upper(c);

  static const char* const kTitle404[] = {"<TITLE", "404", "</TITLE>"};
  static const char* const kHeadTitle[] = {"<HTML>", "<HEAD>", "<TITLE>", "</TITLE>"};
  // Matches a title holding 404, or any page that opens with html, head and title tags in that
  // order; for example, "<html><head><title>Not Found</title>" matches the second list.
  return FirstOccurrencesInOrder(text, kTitle404, 3) || FirstOccurrencesInOrder(text, kHeadTitle, 4);
}

void DescribeDownloadFailure(const std::string& path, const std::string& content,
                             const std::string& url, std::string& message,
                             const std::string& default_message) {
  message = default_message;
  // The default stays unless the downloaded head looks like an HTML page; then an HTML message
  // naming the URL replaces it.
  if (IsHtmlErrorPage(path, content))
    message = "<B>404 File Not Found...</B><P><P>URL:  " + url + "." +
              "<P><P>Please make sure the file is available and access is allowed to this file.";
}
