# `tarnoveli-server --help` exits 0 and names every setting with its environment variable.
execute_process(COMMAND ${SERVER} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--help exited with ${rc}")
endif()
foreach(flag listen data-dir database web-root allow-origin access-token-ttl refresh-token-ttl refresh-token-grace
        time-zone contact-email smtp-url smtp-user smtp-password smtp-from tls-cert tls-key threads
        account-storage-mb op-result-days pushes-per-minute max-header-bytes max-headers header-timeout
        body-timeout idle-timeout)
  string(TOUPPER "TARNOVELI_${flag}" env)
  string(REPLACE "-" "_" env "${env}")
  string(FIND "${help}" "--${flag} " at_flag)
  string(FIND "${help}" "${env}" at_env)
  if(at_flag EQUAL -1 OR at_env EQUAL -1)
    message(FATAL_ERROR "--help does not list --${flag} with ${env}:\n${help}")
  endif()
endforeach()
string(FIND "${help}" "notify --user NAME --title TEXT --body TEXT" at_notify)
if(at_notify EQUAL -1)
  message(FATAL_ERROR "--help does not list the notify command:\n${help}")
endif()
