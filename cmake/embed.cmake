# tandrel_embed(target files): a static library holding each file's bytes, looked up by
# "web/<name>" through web/web_files.h. "{{SERVICE_HOST}}" in a file becomes the service's
# host name, so the page names the one site that may connect.
function(tandrel_embed target files)
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  string(REPLACE ";" "|" joined "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${joined}" -DHOST=${TANDREL_SERVICE_HOST}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding web files"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
