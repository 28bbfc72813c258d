# Stand-ins for the report client library, loaded by the manager's tests from beside the test binary.
foreach(variant IN ITEMS qvx_fake_tl qvx_fake_tl_no_guid)
  add_library(${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/KXReportMgr/fake_report_library.cpp)
  set_target_properties(${variant} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(KXReportMgr_test ${variant})
endforeach()
target_compile_definitions(qvx_fake_tl_no_guid PRIVATE QVX_FAKE_WITHOUT_GETGUID)
# The report client library itself, loaded from bin/ by the unloading test.
add_dependencies(KXReportMgr_test tl)
