cmake_minimum_required(VERSION 3.25)
# Build step: copies the built report client library for embedding and writes the header with its
# MD5 (the program's copy on disk is the library it carries when their digests agree).
#   cmake -DDLL=<tl.dll> -DCOPY=<embedded copy> -DHEADER=<header> -P ReportLibraryConstants.cmake
file(MD5 ${DLL} md5)
string(TOLOWER "${md5}" md5)

file(COPY_FILE ${DLL} ${COPY})
set(text "// Generated at build time from the built tl.dll; do not edit.
#pragma once

#include <string>

// MD5 of the report client library carried as resource \"CUSTOM\" 135.
inline const std::wstring kReportLibraryMd5 = L\"${md5}\";
")
file(WRITE ${HEADER} "${text}")
