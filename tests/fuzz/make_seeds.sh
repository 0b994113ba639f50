#!/usr/bin/env bash
# Writes seed inputs for every fuzz target into OUT/<target>/, made from the
# files the package builder really produces (setups, disk and CD sets,
# agents, inform files) and from typical command lines, ".INFO" values,
# server answers and tasklist output.
#   tests/fuzz/make_seeds.sh PACK OUT
# bench/fuzz.sh --merge minimises them (with what fuzzing found) into
# tests/fuzz/corpus.
set -euo pipefail
pack=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
for t in pack_reader unpack slang sub switches inet_http au_info macros inform tasklist publisher_sig; do
  mkdir -p "$out/$t"
done

# A stand-in stub image: "MZ" at 0, "PE" at 256, 512 bytes.
stub=$work/stub.exe
{ printf 'MZ'; head -c 254 /dev/zero; printf 'PE\0\0'; head -c 252 /dev/zero; } > "$stub"

mkdir -p "$work/files"
printf 'engine program bytes\n%.0s' $(seq 1 20) > "$work/files/engine.exe"
printf 'readme text' > "$work/files/readme.txt"
printf '' > "$work/files/empty.dat"
head -c 3000 /dev/urandom > "$work/files/noise.bin"
cat > "$work/lang.txt" <<'LANG'
[English]
s1=Extracting Files...
s2=Not enough space on <DRIVE>
BtnText=|OK|Cancel|Yes|No|
Charset=0
FontSize=9
FontName=Arial
[Hebrew]
s1=Hebrew text
Charset=177
LANG

build() {  # name, then pack build options
  local name=$1
  shift
  "$pack" build --quiet -o "$work/$name" "$@"
}
f=$work/files
build plain.exe --stub "$stub" --date "2024-05-06 07:08:09" --run engine.exe --run-args "/silent" \
  "$f/engine.exe" "$f/readme.txt"
build nostub.bin --no-stub --store "$f/engine.exe" "$f/empty.dat"
build lang.exe --stub "$stub" --lang "$work/lang.txt" --update-url http://example.com/up \
  --info-file app.INFO --agent-file app_au.exe --update-token secret --hidden-setup \
  --creates-agent --activity-bar --run engine.exe "$f/engine.exe"
build web.exe --stub "$stub" --web-setup --confirm-download --format-version 3 \
  --download-location http://example.com/dl --download-file full.exe --always-download \
  --download-token tok --download-size 12345 --run engine.exe "$f/engine.exe"
build agent.exe --stub "$stub" --agent --trace --update-url http://example.com/up \
  --info-file app.INFO --agent-file agent.exe --update-token secret
build endptr.exe --stub "$stub" --end-pointer --append-data "$f/readme.txt" --run engine.exe \
  "$f/engine.exe"
build stored.exe --stub "$stub" --store-file noise.bin --level 9 --run engine.exe \
  "$f/engine.exe" "$f/noise.bin"
build split.exe --stub "$stub" --split 1K --run engine.exe "$f/engine.exe" "$f/noise.bin"
build named.exe --stub "$stub" --add-as "$f/readme.txt" 'sub\doc.txt' --add-as "$f/engine.exe" \
  '12#engine.exe*/x /y' "$f/empty.dat"
build disks.exe --stub "$stub" --disks 3 --run engine.exe "$f/engine.exe" "$f/noise.bin" \
  "$f/readme.txt"
build cd.exe --stub "$stub" --cd --run engine.exe "$f/engine.exe" "$f/readme.txt"
# Names that must never leave the target folder (the core refuses them).
hostile=()
for n in '..\evil.txt' 'sub\..\..\x.txt' 'C:\x.txt' '\abs.txt' '/abs.txt' 'con.txt' 'a:b.txt' \
  'x\ . \y.txt' '...' 'd\.. \e.txt' 'd/../e.txt' 'LPT1.log' 'ok.txt'; do
  hostile+=(--add-as "$f/readme.txt" "$n")
done
build hostile.exe --stub "$stub" "${hostile[@]}"
# Damage the builder can make on purpose.
build badsum.exe --stub "$stub" --checksum 7 --run readme.txt "$f/readme.txt"
build badlen.exe --stub "$stub" --trailer-length 5000 --run readme.txt "$f/readme.txt"
build nosum.exe --stub "$stub" --checksum 1234 --file-count 99 --run readme.txt "$f/readme.txt"

for p in "$work"/*.exe "$work"/*.bin "$work"/*.exe.0*; do
  [ -f "$p" ] && [ "$(stat -c %s "$p")" -le 20000 ] && cp "$p" "$out/pack_reader/$(basename "$p")"
done

# unpack: a choice byte, then the disk files separated by the disk mark.
mark=$'\nNEXTDISK\n'
seed_unpack() {  # name, choice byte (octal), files...
  local name=$1 choice=$2
  shift 2
  {
    printf "\\$choice"
    local first=1
    for d in "$@"; do
      [ $first = 1 ] || printf '%s' "$mark"
      first=0
      cat "$d"
    done
  } > "$out/unpack/$name"
}
seed_unpack plain 010 "$work/plain.exe"
seed_unpack nostub 000 "$work/nostub.bin"
seed_unpack lang_agent 010 "$work/lang.exe"
seed_unpack agent_hostile 020 "$work/lang.exe"
seed_unpack web 000 "$work/web.exe"
seed_unpack endptr 000 "$work/endptr.exe"
seed_unpack stored 000 "$work/stored.exe"
seed_unpack split 000 "$work/split.exe"
seed_unpack named 000 "$work/named.exe"
seed_unpack hostile 000 "$work/hostile.exe"
seed_unpack disks 000 "$work/disks.exe" "$work/disks.exe.002" "$work/disks.exe.003"
seed_unpack disks_prompt 003 "$work/disks.exe" "$work/disks.exe.002"
seed_unpack cd 100 "$work/cd.exe.001"
seed_unpack badsum 000 "$work/badsum.exe"
seed_unpack badlen 000 "$work/badlen.exe"

# slang: system language, key, then the block (0x02 sections of 0x01 items).
printf 'ENGLISH\ns1\n\002\001English\001s1=Extracting\001Charset=0\001FontSize =9\001\002\001Hebrew\001s1=x\001Charset=177\001\002' \
  > "$out/slang/two"
printf 'HEBREW\nCharset\n\002\001 hebrew \001Charset=177\001FontName=David\001\002' > "$out/slang/one"
printf 'GERMAN\nBtnText\n\002\001German\001BtnText=|OK|Abbrechen|\001\002\001*\001s2=y\001\002' > "$out/slang/star"
printf '\n\n' > "$out/slang/empty"

# sub: index (4 bytes), a near index, item, other, list.
printf '\002\000\000\000\003a\nz\n|a|b|c|' > "$out/sub/abc"
printf '\377\377\377\377\001key\nnew\n,key=1,other=2,' > "$out/sub/pairs"
printf '\000\000\020\000\005\n\n\001x\001y\001' > "$out/sub/far"
printf '\000\000\000\000\000k\nv\n|k  =v| a=b |' > "$out/sub/blanks"

# switches: choice byte, exe path, agent name, switch name, command line.
printf '\001C:\\Program Files\\App\\setup.exe\nagent.exe\n/SpanCdLvl=\n"C:\\Program Files\\App\\setup.exe" /SpanCdLvl=2 /hide /OriginExe="C:\\x y\\a.exe"' \
  > "$out/switches/setup"
printf '\003C:\\App\\X_agent.exe\nagent.exe\n/TRANSIENT=\nC:\\App\\X_agent.exe /TRANSIENT=|255|1|0| /STOP' \
  > "$out/switches/agent"
printf '\200C:\\App\\agent.exe\nAGENT.EXE\nhide\nagent /HIDE /hidex /SpanCdLvl = $1F /TH_ID=12' \
  > "$out/switches/plain"

# inet_http: address, then the body.
printf 'example.com/dir/file.exe\n<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY>x</BODY></HTML>' \
  > "$out/inet_http/404"
printf 'http://example.com/a.INFO\n<html>\n<head><title>Error</title></head>' > "$out/inet_http/order"
printf 'HTTPS://x/y\n[NewSetup]\nVersionNew=5\n' > "$out/inet_http/info"

# inform: files written by the builder.
"$pack" inform --quiet -o "$out/inform/plain" --update-token secret --body 'A page | with bar'
"$pack" inform --quiet -o "$out/inform/scrambled" --update-token secret --body '{\rtf1 x}' --scrambled
"$pack" inform --quiet -o "$out/inform/nobody" --update-token other --body '' --version 7 --date 2024

# tasklist: wanted path, then tasklist /FO csv output.
printf '"C:\\App\\app.exe"\n"Image Name","PID","Session Name","Session#","Mem Usage"\r\n"System Idle Process","0","Services","0","8 K"\r\n"app.exe","1234","Console","1","10,000 K"\r\n' \
  > "$out/tasklist/found"
printf 'C:\\x\\y.exe\n"Abbildname","PID"\n"y.exe","x"\r"y.exe","""7"""\n\n"y.exe",99' > "$out/tasklist/odd"

# au_info: now, local size, http size, choice, the override list, then one
# value per key in the order of au::Key.
{
  printf '\000\020\000\000\000\100\000\000\000\100\000\000\001'
  printf '|255|1|255|0|255|255|255|255|\n'
  printf '%s\n' 86400 100000 '06-DEC-2002 14:05:09' 3600 0 '' 3 123 app.exe \
    'C:\App' 'C:\Shared' '' 1 0 '|OK|' Error Confirm Attention 0 Tahoma 8 \
    http://example.com/up setup.exe 16384 1 0 1 0 1 2 1 0 'C:\App\app.exe' app.exe 5 456 '1,2,3' \
    1 0 1 http://example.com/inform inform.txt 1000 400 300
  printf 'Scrambled=01Kabc'
} > "$out/au_info/typical"
{
  printf '\377\377\377\377\377\377\377\377\377\377\377\377\376'
  printf ',1,x,-5,300,\n'
  printf '%s\n' -1 9223372036854775807 x -2147483649 2147483648 '' ' 12 ' 0x10 '$FF'
  printf 'HKLM\\Software\\X'
} > "$out/au_info/extremes"

# macros: choice byte, folder value, other value, suffix, text.
printf '\003C:\\Program Files\\App\nuser\n\\\n<InstallDir>bin\\<WinDir> <Date=6> <UserName>|<TempDir>' \
  > "$out/macros/folders"
printf '\007<InstallDir>\n<UserName>\n\\\n|<InstallDir>|..\\x|<Date=7>|<OriginDir>\\..\\y|' > "$out/macros/loop"
printf '\004C:\\\\\\\\a\201\\\\b\n\n\n<ProgramFilesDir>\\\\x\\\\<CommonFilesDir><FontDir><NotAMacro><Date=' \
  > "$out/macros/dbcs"
# publisher_sig: a key text, a .sig line, or a key text and a .sig line
# (the first line is the package's key, the rest the fetched .sig).
"$pack" keygen "$work/mine" >/dev/null 2>&1
"$pack" keygen "$work/theirs" >/dev/null 2>&1
printf 'update bytes' > "$work/upd.bin"
"$pack" sign --key "$work/mine.key" "$work/upd.bin" >/dev/null
ps=$out/publisher_sig
mine=$(cat "$work/mine.pub")
sig=$(cat "$work/upd.bin.sig")
printf '%s\n' "$mine" > "$ps/key"
printf '%s\n' "$sig" > "$ps/sig"
printf '%s\r\n' "$sig" > "$ps/sig_crlf"
printf '%s\n%s\n' "$mine" "$sig" > "$ps/key_and_sig"
printf '%s\n%s\n' "$(cat "$work/theirs.pub")" "$sig" > "$ps/other_key"
printf '%s\n<html><body>404</body></html>\n' "$mine" > "$ps/html"
printf '%s\n' "${mine%%=*}" > "$ps/key_no_padding"
printf '%s%s%s\n' "${sig:0:18}" "$(tr a-f A-F <<<"${sig:18:16}")" "${sig:34}" > "$ps/sig_upper_id"
printf '%s\n' "${sig:0:100}==" > "$ps/sig_short"
printf 'Zh==' > "$ps/noncanonical"
printf 'Zm9vYg==' > "$ps/base64"
echo "seeds in $out"
