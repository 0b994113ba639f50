// The output of "tasklist /FO csv" and the process-name list: the pid found
// for the running program's path.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/process.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Line 1: the wanted path; the rest: the program's output.
  const auto parts = fuzz::Split(data, size, '\n', 2);
  const std::string& path = parts[0];
  const std::string& csv = parts[1];

  const auto rows = process::ParseCsv(csv, 1000);
  FUZZ_CHECK(rows.size() <= 1000, "more rows than asked for");
  size_t bytes = 0;
  for (const auto& row : rows)
    for (const auto& field : row) bytes += field.size();
  FUZZ_CHECK(bytes <= csv.size(), "fields larger than the text");
  process::ParseCsv(csv);
  process::FindPidInTasklistCsv(csv, path);
  uint32_t one;
  process::ParsePid(path, &one);

  const std::string prepared = process::PreparePath(path);
  process::NamesMatch(prepared, csv.substr(0, 64));
  process::Candidate c{prepared, process::FileNamePart(prepared), ""};
  process::Wanted w{process::PreparePath(csv.substr(0, 80)), ""};
  process::CandidateMatches(c, w, false);
  process::CandidateMatches(c, w, true);

  // The same text read as a name list "|name=pid|...|".
  const auto items = process::SplitNameList(csv);
  process::BuildNameList(items);
  process::FindInNameList(items, {path}, path, path);
  return 0;
}
