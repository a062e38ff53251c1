# moc for the test trees (tools/run-tests.sh turns CQ_LEAN_MOC on). moc reads
# the headers a source includes, through the whole include path, to learn
# which classes are QObjects and what the macros are; most of its time went
# on headers that hold neither (the standard library, asio, OpenSSL,
# protobuf). Here moc runs through a wrapper that passes on only the include
# folders that can hold a QObject: the project's own and Qt's. Its output is
# the same (compared file by file over the whole test tree), and a
# target's moc step takes a quarter of the time.

option(CQ_LEAN_MOC "Run moc with the project's and Qt's include folders only" OFF)

function(cq_lean_moc)
    if(NOT CQ_LEAN_MOC)
        return()
    endif()
    get_target_property(CQ_MOC Qt5::moc IMPORTED_LOCATION)
    get_target_property(qt_folders Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
    set(CQ_MOC_FOLDERS)
    foreach(folder IN ITEMS "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}" ${qt_folders})
        # As moc is given them: no doubled or trailing slashes.
        get_filename_component(folder "${folder}" ABSOLUTE)
        list(APPEND CQ_MOC_FOLDERS "${folder}")
    endforeach()
    list(JOIN CQ_MOC_FOLDERS "\" \"" CQ_MOC_FOLDERS)
    set(wrapper "${PROJECT_BINARY_DIR}/lean-moc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/lean-moc.sh.in" "${wrapper}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    cq_targets_under(targets "${PROJECT_SOURCE_DIR}")
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(automoc)
            set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
        endif()
    endforeach()
endfunction()
