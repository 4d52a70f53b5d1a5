# qz_add_catalogue(<target> PO <file.po> BUNDLE <folder.app> LANGUAGE <code> [DOMAIN <domain>])
#
# Compiles a gettext source (.po) with msgfmt into the bundle's language
# folder, <folder.app>/Contents/Resources/<code>.lproj/<domain>.mo (domain
# "lib" unless given), and makes <target> depend on it.
find_program(QZ_MSGFMT msgfmt REQUIRED)

function(qz_add_catalogue target)
  cmake_parse_arguments(QC "" "PO;BUNDLE;LANGUAGE;DOMAIN" "" ${ARGN})
  if(NOT QC_PO OR NOT QC_BUNDLE OR NOT QC_LANGUAGE)
    message(FATAL_ERROR "qz_add_catalogue: PO, BUNDLE and LANGUAGE are required")
  endif()
  if(NOT QC_DOMAIN)
    set(QC_DOMAIN lib)
  endif()
  get_filename_component(po ${QC_PO} ABSOLUTE)
  set(folder ${QC_BUNDLE}/Contents/Resources/${QC_LANGUAGE}.lproj)
  set(mo ${folder}/${QC_DOMAIN}.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${QZ_MSGFMT} --check --output-file=${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling ${QC_LANGUAGE}.lproj/${QC_DOMAIN}.mo"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${target}_${QC_LANGUAGE}_${QC_DOMAIN}_mo" name)
  add_custom_target(${name} DEPENDS ${mo})
  add_dependencies(${target} ${name})
endfunction()
