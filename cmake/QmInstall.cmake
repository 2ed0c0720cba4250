# The version header and the install locations shared by the folders.

# qm_version: <qm_version.h>, generated into the build tree, gives QM_VERSION (the project
# version) and QM_TRANSLATIONS_FROM_BIN (where the installed translations lie, relative to the
# folder of the installed programs).
set(QM_INSTALL_TRANSLATIONSDIR ${CMAKE_INSTALL_DATADIR}/quillmere/translations)
file(RELATIVE_PATH QM_TRANSLATIONS_FROM_BIN
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${QM_INSTALL_TRANSLATIONSDIR})
# The program that runs quillmere-cli's subcommands that may print labels (see
# cli/CMakeLists.txt), and where it lies relative to the folder of the installed programs.
set(QM_INSTALL_CLI_LABELSDIR ${CMAKE_INSTALL_LIBEXECDIR}/quillmere)
file(RELATIVE_PATH QM_CLI_LABELS_FROM_BIN
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${QM_INSTALL_CLI_LABELSDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qm_version.h.in
    ${PROJECT_BINARY_DIR}/generated/qm_version.h @ONLY)
add_library(qm_version INTERFACE)
target_include_directories(qm_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# qm_install_translations(FILE.qm...): installs compiled translations (for example the
# QM_FILES_OUTPUT_VARIABLE of qt_add_translations) where the window program looks for them.
function(qm_install_translations)
    install(FILES ${ARGN} DESTINATION ${QM_INSTALL_TRANSLATIONSDIR})
endfunction()
