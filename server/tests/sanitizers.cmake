# The sanitizers the server's suites run under in make test. Each has a server library and binary of
# its own in the main build (bin/<sanitizer>/tarnoveli-server); an HTTP suite's program is built
# once, without a sanitizer, and runs against that binary; a unit suite is built again against the
# sanitized library.
# - address: AddressSanitizer with UndefinedBehaviorSanitizer and LeakSanitizer, on SQLite;
# - thread: ThreadSanitizer, the cases whose requests meet in one server at once.
set(TARNOVELI_SANITIZERS address thread)

# vptr checks need type information that Debian's SOCI libraries do not carry. GCC's "undefined"
# leaves out float-cast-overflow: a stored number cast to an int past its range is a report too.
set(TARNOVELI_SANITIZER_FLAGS_address -fsanitize=address,undefined,float-cast-overflow -fno-sanitize=vptr -fno-sanitize-recover=all)
# GCC warns that it cannot instrument atomic_thread_fence, which Boost.Asio's headers use; the
# suites show no report from it.
set(TARNOVELI_SANITIZER_FLAGS_thread -fsanitize=thread -Wno-tsan)
# Unoptimised code under AddressSanitizer builds in half the time of -O1 and still runs the suites
# quickly; ThreadSanitizer wants -O1, and costs little more with it.
set(TARNOVELI_SANITIZER_OPT_address -O0)
set(TARNOVELI_SANITIZER_OPT_thread -O1)

# Every report ends the process at once and fails the suite (a server's report through its stderr,
# see tests/support/server_process.cpp); leaks are looked for when the server exits.
set(TARNOVELI_SANITIZER_ENV_address
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
set(TARNOVELI_SANITIZER_ENV_thread
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/thread-sanitizer.supp")
# ThreadSanitizer's runtime cannot map its shadow memory on kernels that randomise more address bits
# than it expects; the suite and the servers it starts run with randomisation off where allowed.
set(TARNOVELI_SANITIZER_RUN_address "")
set(TARNOVELI_SANITIZER_RUN_thread ${PROJECT_SOURCE_DIR}/scripts/without-aslr)

# The suites each sanitizer runs, as named in tarnoveli_server_http_test / tarnoveli_server_unit_test;
# "name=filter" runs only the GoogleTest cases the filter names; "*" is every suite but those named
# "!name"; the first entry that names a suite holds. The scheduler's suite is left out under
# AddressSanitizer: its exhaustive reference search takes over a minute unoptimised, over plain
# arithmetic on vectors. The changes pages' and the pushes' comparisons run there on SQLite only.
set(TARNOVELI_SANITIZED_SUITES_address "feed_pages=FeedCache.*:*FeedPages.*/0" "push_store=*/0" "*"
  "!solver")
set(TARNOVELI_SANITIZED_SUITES_thread
  concurrency
  "accounts=Accounts.Concurrent*"
  "pin=ParentPin.Concurrent*"
  "sessions=Sessions.Concurrent*"
  "sync=SyncConcurrency.*"
  "hostile=Hostile.Many*:Hostile.CountedLimits*:Hostile.SlowReaders*:Hostile.OneAccount*")

# Builds `target` and what links it with the sanitizer, with line tables only: quick to build, and
# reports still name file and line.
function(tarnoveli_sanitize target sanitizer)
  target_compile_options(${target} PUBLIC ${TARNOVELI_SANITIZER_FLAGS_${sanitizer}}
    ${TARNOVELI_SANITIZER_OPT_${sanitizer}} -g1 -fno-omit-frame-pointer)
  target_link_options(${target} PUBLIC ${TARNOVELI_SANITIZER_FLAGS_${sanitizer}})
endfunction()

# Sets `out` to the GoogleTest filter of the suite under the sanitizer ("" for all its cases), or
# leaves it undefined when the sanitizer does not run the suite.
function(tarnoveli_sanitized_cases suite sanitizer out)
  unset(${out} PARENT_SCOPE)
  if("!${suite}" IN_LIST TARNOVELI_SANITIZED_SUITES_${sanitizer})
    return()
  endif()
  foreach(entry IN LISTS TARNOVELI_SANITIZED_SUITES_${sanitizer})
    string(FIND "${entry}" "=" split)
    if(split EQUAL -1)
      set(name "${entry}")
      set(filter "")
    else()
      string(SUBSTRING "${entry}" 0 ${split} name)
      math(EXPR split "${split} + 1")
      string(SUBSTRING "${entry}" ${split} -1 filter)
    endif()
    if(name STREQUAL "*" OR name STREQUAL suite)
      set(${out} "${filter}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
