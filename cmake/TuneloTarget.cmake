# The warning set every target of ours is built with.
function(tunelo_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor)
  if(TUNELO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # With sanitizers GCC's flow analysis reports uninitialised reads inside std::variant that
  # cannot happen; the plain build keeps the warning.
  if(TUNELO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
endfunction()
