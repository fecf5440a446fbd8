# Writes the reading table of the CJK Unified Ideographs block (U+4E00–U+9FFF) as C++ data:
# every character's toneless pinyin from ICU's Han-Latin transliteration, "ü" written "v" as
# the input methods type it. Run at build time (cmake -P) with UCONV and OUT set; the program
# then carries the table and needs no ICU at run time.
set(FIRST 19968)  # U+4E00
set(LAST 40959)   # U+9FFF
get_filename_component(work "${OUT}" DIRECTORY)
set(input "${work}/pinyin_readings_in.txt")
set(output "${work}/pinyin_readings_out.txt")

set(lines "")
foreach(cp RANGE ${FIRST} ${LAST})
  math(EXPR hex "${cp}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(APPEND lines "${cp} \\u${hex}\n")
endforeach()
file(WRITE "${input}" "${lines}")

execute_process(
  COMMAND "${UCONV}" -f utf-8 -t utf-8
          -x ":: Hex-Any; :: Han-Latin; :: NFD; u \\u0308 > v; :: [:Mn:] Remove; :: Lower; :: NFC;"
          -o "${output}" "${input}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "uconv failed (${rc})")
endif()

# Distinct syllables once, each character an index into them (0: no reading).
file(STRINGS "${output}" rows ENCODING UTF-8)
set(syllables "\"\"")
set(count 1)
set(indexes "")
set(row_count 0)
foreach(row IN LISTS rows)
  math(EXPR row_count "${row_count} + 1")
  if(row MATCHES "^[0-9]+ ([a-z]+)$")
    set(s "${CMAKE_MATCH_1}")
    if(NOT DEFINED id_${s})
      set(id_${s} ${count})
      string(APPEND syllables ",\"${s}\"")
      math(EXPR count "${count} + 1")
    endif()
    string(APPEND indexes "${id_${s}},")
  else()
    string(APPEND indexes "0,")
  endif()
  math(EXPR wrap "${row_count} % 32")
  if(wrap EQUAL 0)
    string(APPEND indexes "\n")
  endif()
endforeach()
math(EXPR expected "${LAST} - ${FIRST} + 1")
if(NOT row_count EQUAL expected)
  message(FATAL_ERROR "uconv returned ${row_count} rows, expected ${expected}")
endif()

file(WRITE "${OUT}.tmp"
  "// Generated at build time from ICU's Han-Latin transliteration; do not edit.\n"
  "constexpr char32_t READINGS_FIRST = 0x4E00;\n"
  "constexpr char32_t READINGS_LAST = 0x9FFF;\n"
  "constexpr const char* SYLLABLES[] = {${syllables}};\n"
  "constexpr unsigned short READING_OF[] = {\n${indexes}};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp" "${input}" "${output}")
