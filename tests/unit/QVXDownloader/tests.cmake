# The double-byte test again under a Chinese locale (Wine takes its ANSI code page from it).
add_test(NAME QVXDownloader_test_dbcs COMMAND QVXDownloader_test --gtest_filter=ContainsDbcsChar.*
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(QVXDownloader_test_dbcs PROPERTIES ENVIRONMENT "LC_ALL=zh_CN.UTF-8;LANG=zh_CN.UTF-8")
# The shell link reader shared with the link checker tool.
target_include_directories(QVXDownloader_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
# The skin tests read the archive resource the program embeds.
qvx_embed_skin(QVXDownloader_test)
