# The programs' text catalogues (po/DOMAIN/LANG.po, see scripts/catalogues.sh), compiled with
# msgfmt --check into the Resources/locale folder of the program's bundle, where the program
# finds them (common/i18n.cpp) in the build tree and once installed.
find_program(QV_MSGFMT msgfmt REQUIRED)

# qv_catalogue(DOMAIN CONTENTS): DOMAIN's catalogues under CONTENTS/Resources/locale, CONTENTS
# being the bundle's Contents folder relative to the build tree and to the install prefix.
function(qv_catalogue domain contents)
  file(GLOB pos CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/${domain}/*.po)
  if(NOT pos)
    message(FATAL_ERROR "no catalogue for ${domain} in po/${domain}")
  endif()
  set(mos)
  foreach(po ${pos})
    get_filename_component(lang ${po} NAME_WE)
    set(rel ${contents}/Resources/locale/${lang}/LC_MESSAGES)
    set(mo ${CMAKE_BINARY_DIR}/${rel}/${domain}.mo)
    add_custom_command(OUTPUT ${mo}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${rel}
                       COMMAND ${QV_MSGFMT} --check --output-file=${mo} ${po}
                       DEPENDS ${po} VERBATIM)
    install(FILES ${mo} DESTINATION ${rel} COMPONENT bundle)
    list(APPEND mos ${mo})
  endforeach()
  add_custom_target(${domain}_catalogue ALL DEPENDS ${mos})
endfunction()
