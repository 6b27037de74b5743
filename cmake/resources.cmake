# tandrel_resources(target rc): what the Windows resource script needs besides itself.
# The icon is drawn from web/logo.svg at build time by scripts/make-icon (rsvg-convert and
# icotool), so it can never drift from the page's logo; the version numbers come from
# project(). Only numbers are passed to the resource compiler: windres runs its
# preprocessor through a shell, which mangles quoted strings.
function(tandrel_resources target rc)
  find_program(TANDREL_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(TANDREL_ICOTOOL icotool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  set(ico ${dir}/agent.ico)
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E env RSVG_CONVERT=${TANDREL_RSVG_CONVERT}
            ICOTOOL=${TANDREL_ICOTOOL} bash ${CMAKE_SOURCE_DIR}/scripts/make-icon
            ${CMAKE_SOURCE_DIR}/web/logo.svg ${ico}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/logo.svg ${CMAKE_SOURCE_DIR}/scripts/make-icon
    COMMENT "Drawing the application icon"
    VERBATIM)
  # Listing the icon as a source makes the target build it; OBJECT_DEPENDS recompiles the
  # resources when the icon or the manifest changes (the RC scanner sees only #include).
  target_sources(${target} PRIVATE ${ico})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
               ${ico} ${CMAKE_SOURCE_DIR}/web/agent.manifest)
  # windres looks for the files a script names in its include folders.
  target_include_directories(${target} PRIVATE
                             "$<$<COMPILE_LANGUAGE:RC>:${dir};${CMAKE_SOURCE_DIR}/web>")
  target_compile_definitions(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:RC>:TANDREL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}>"
    "$<$<COMPILE_LANGUAGE:RC>:TANDREL_VERSION_MINOR=${PROJECT_VERSION_MINOR}>"
    "$<$<COMPILE_LANGUAGE:RC>:TANDREL_VERSION_PATCH=${PROJECT_VERSION_PATCH}>")
endfunction()
