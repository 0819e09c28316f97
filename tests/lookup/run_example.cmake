# Runs docs/examples/kelmora_lookup.py against the library just built and compares what it
# prints with the expected text, byte for byte.
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} --library ${LIBRARY} 13800138000 "+86 189-1234-5678"
          "０086 192 1234 5678" 16000001234 "138 0013 800" "call me" "(0755) 1234-5678 转 8001"
          "0851-12345678" "+852 2123 4567" 10086 12345 "400-123-4567"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "example failed (${rc}): ${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "example printed:\n${out}\nexpected:\n${expected}")
endif()
