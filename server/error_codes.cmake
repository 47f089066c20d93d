# Writes core/error_codes.hpp under OUTPUT_DIR from the table of error codes (TABLE,
# fixtures/error-codes.json), so that the server names each refusal by the table's name and the
# table stays the one home of its kind, subcode, code and fixed message. Configuring again after the
# table changes rewrites the header; an unchanged table leaves it untouched.
function(tarnoveli_error_codes TABLE OUTPUT_DIR)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TABLE})
  file(READ ${TABLE} table)
  string(JSON count LENGTH "${table}" codes)
  math(EXPR last "${count} - 1")
  set(failures "")
  set(frame "")
  foreach(i RANGE ${last})
    string(JSON name GET "${table}" codes ${i} name)
    string(JSON code GET "${table}" codes ${i} code)
    string(JSON code_type TYPE "${table}" codes ${i} code)
    string(JSON status GET "${table}" codes ${i} status)
    string(JSON kind_type TYPE "${table}" codes ${i} kind)
    string(JSON message_type TYPE "${table}" codes ${i} message)
    if(message_type STREQUAL "NULL")
      set(message "nullptr")
    else()
      string(JSON text GET "${table}" codes ${i} message)
      string(REPLACE "\\" "\\\\" text "${text}")
      string(REPLACE "\"" "\\\"" text "${text}")
      set(message "\"${text}\"")
    endif()
    if(kind_type STREQUAL "NULL")
      # A refusal of the HTTP frame itself, before any area's logic.
      string(APPEND frame "inline constexpr FrameCode ${name}{${status}, ${code}, ${message}};\n")
    else()
      string(JSON kind GET "${table}" codes ${i} kind)
      string(JSON subcode GET "${table}" codes ${i} subcode)
      if(code_type STREQUAL "STRING")
        set(named "\"${code}\"")
      else()
        set(named "nullptr")
      endif()
      string(APPEND failures
        "inline constexpr ErrorCode ${name}{FailureKind::${kind}, ${subcode}, ${message}, ${named}};\n")
    endif()
  endforeach()
  file(WRITE ${OUTPUT_DIR}/core/error_codes.hpp.new
"// Written by server/error_codes.cmake from fixtures/error-codes.json: change the table, not this.
#pragma once

#include \"core/failure.hpp\"

namespace tarnoveli::server::codes {

${failures}
${frame}
}  // namespace tarnoveli::server::codes
")
  file(COPY_FILE ${OUTPUT_DIR}/core/error_codes.hpp.new ${OUTPUT_DIR}/core/error_codes.hpp
       ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT_DIR}/core/error_codes.hpp.new)
endfunction()
