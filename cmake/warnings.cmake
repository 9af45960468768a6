# mrvk_use_all_warnings(<target>): the warning set of every target of ours,
# made fatal when MRVK_WARNINGS_AS_ERRORS is on (the test build turns it on).
function(mrvk_use_all_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<BOOL:${MRVK_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
