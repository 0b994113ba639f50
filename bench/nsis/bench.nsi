; NSIS installer of the benchmark payload, for bench/extract_bench_stub.sh.
;   makensis -DOUTFILE=x.exe -DPAYLOAD=/path/to/folder [-DNOCRC] bench.nsi
;   makensis -DOUTFILE=x.exe -DEMPTY bench.nsi    (start-up cost only)
; Run silently: x.exe /S /D=C:\target
Unicode true
SetCompressor zlib
!ifdef NOCRC
CRCCheck off
!endif
Name "extract bench"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\nsis_bench"
SilentInstall silent

Section
  SetOutPath "$INSTDIR"
!ifndef EMPTY
  File /r "${PAYLOAD}/*"
!endif
SectionEnd
