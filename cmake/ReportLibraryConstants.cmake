cmake_minimum_required(VERSION 3.25)
# Build step: copies the built report client library for embedding and writes the header with its
# file version (read from the library's VS_FIXEDFILEINFO) and MD5.
#   cmake -DDLL=<tl.dll> -DCOPY=<embedded copy> -DHEADER=<header> -P ReportLibraryConstants.cmake
file(READ ${DLL} hex HEX)
string(TOLOWER "${hex}" hex)
# VS_FIXEDFILEINFO: signature 0xFEEF04BD, struct version, then file version MS and LS (little-endian).
set(offset 0)
set(found -1)
while(TRUE)
  string(SUBSTRING "${hex}" ${offset} -1 rest)
  string(FIND "${rest}" "bd04effe" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR pos "${offset} + ${at}")
  math(EXPR odd "${pos} % 2")
  if(odd EQUAL 0)
    set(found ${pos})
    break()
  endif()
  math(EXPR offset "${pos} + 1")
endwhile()
if(found EQUAL -1)
  message(FATAL_ERROR "${DLL} has no version resource")
endif()

function(_le_word hexstr start out)  # 16-bit little-endian value at hex offset `start`
  string(SUBSTRING "${hexstr}" ${start} 2 lo)
  math(EXPR s2 "${start} + 2")
  string(SUBSTRING "${hexstr}" ${s2} 2 hi)
  math(EXPR value "0x${hi}${lo}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

math(EXPR ms "${found} + 16")   # after signature and struct version
math(EXPR ls "${found} + 24")
math(EXPR ms_hi "${ms} + 4")
math(EXPR ls_hi "${ls} + 4")
_le_word("${hex}" ${ms_hi} major)
_le_word("${hex}" ${ms} minor)
_le_word("${hex}" ${ls_hi} build)
_le_word("${hex}" ${ls} revision)
set(version "${major}.${minor}.${build}.${revision}")
file(MD5 ${DLL} md5)
string(TOLOWER "${md5}" md5)

file(COPY_FILE ${DLL} ${COPY})
set(text "// Generated at build time from the built tl.dll; do not edit.
#pragma once

#include <string>

// Minimum file version and MD5 of the report client library carried as resource \"CUSTOM\" 135.
inline const std::wstring kReportLibraryMinVersion = L\"${version}\";
inline const std::wstring kReportLibraryMd5 = L\"${md5}\";
")
file(WRITE ${HEADER} "${text}")
