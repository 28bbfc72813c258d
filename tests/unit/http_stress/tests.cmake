# The stop stress test talks to a server of its own, started before it and ended after it.
if(QVX_TEST_PORT_BASE)
  math(EXPR _stress_port "${QVX_TEST_PORT_BASE} + 20")
  set(_stress_state ${CMAKE_BINARY_DIR}/tests/stress-server)
  set(_stress_server ${CMAKE_CURRENT_SOURCE_DIR}/http_stress/stress_server.py)
  target_compile_definitions(http_stress_test PRIVATE QVX_STRESS_PORT=${_stress_port})
  add_test(NAME http_stress_server_start COMMAND /usr/bin/python3 ${_stress_server} start ${_stress_port} ${_stress_state})
  add_test(NAME http_stress_trust_ca COMMAND qvx_trust_ca Z:${_stress_state}/ca.pem)
  add_test(NAME http_stress_server_stop COMMAND /usr/bin/python3 ${_stress_server} stop ${_stress_state})
  set_tests_properties(http_stress_server_start PROPERTIES FIXTURES_SETUP http_stress_server)
  set_tests_properties(http_stress_trust_ca PROPERTIES FIXTURES_SETUP http_stress_server
                       DEPENDS http_stress_server_start)
  set_tests_properties(http_stress_server_stop PROPERTIES FIXTURES_CLEANUP http_stress_server)
  # 300 rounds of requests: about 70 s on an idle machine, 80 s for the 32-bit build under emulation,
  # and over 300 s for that build on a machine loaded by other builds and tests. The bound only ends a
  # hang.
  set_tests_properties(http_stress_test PROPERTIES FIXTURES_REQUIRED http_stress_server TIMEOUT 1200)
else()
  target_compile_definitions(http_stress_test PRIVATE QVX_STRESS_PORT=0)
  set_tests_properties(http_stress_test PROPERTIES DISABLED TRUE)
endif()
