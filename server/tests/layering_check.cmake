# The server's include directions: only the routes files, the HTTP layer and the program that wires
# them (app.cpp) know HTTP; only the routes files are handed the program's shared context, and only
# the program itself knows the App; the user area does not reach into sign-in; only the devices area
# writes device rows.
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp)
set(faults "")
foreach(source ${sources})
  file(READ ${SRC}/${source} text)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX MATCH "^[^/]+" area "${source}")
  if(text MATCHES "#include \"http/" AND NOT name STREQUAL "routes" AND NOT area STREQUAL "http"
     AND NOT source STREQUAL "app.cpp")
    string(APPEND faults "  ${source} includes http/\n")
  endif()
  if(text MATCHES "#include \"app.hpp\"" AND NOT source MATCHES "^(app|main)\\.cpp$")
    string(APPEND faults "  ${source} includes app.hpp\n")
  endif()
  if(text MATCHES "#include \"app_context.hpp\"" AND NOT name STREQUAL "routes"
     AND NOT source MATCHES "^app\\.(c|h)pp$")
    string(APPEND faults "  ${source} includes app_context.hpp\n")
  endif()
  if(area STREQUAL "users" AND text MATCHES "#include \"auth/")
    string(APPEND faults "  ${source} includes auth/\n")
  endif()
  if(text MATCHES "(INSERT INTO|UPDATE|DELETE FROM) devices" AND NOT area STREQUAL "devices")
    string(APPEND faults "  ${source} writes device rows\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "layering broken:\n${faults}")
endif()
