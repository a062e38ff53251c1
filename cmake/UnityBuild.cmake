# Unity builds of the project's libraries and of the GoogleTest binaries,
# for the test trees (tools/run-tests.sh turns CQ_UNITY_LIBRARIES on): each
# library of many sources is compiled as a few large translation units, so
# the headers they share are parsed once per unit instead of once per file.
# Each GoogleTest binary (cq_add_gtest in tests/CMakeLists.txt, one per test
# folder) is compiled as one unit of all its sources: even with the
# precompiled headers, a test source's own parse of the kernel's and the
# peers' headers was most of its compile time, and one unit per binary took
# the least time on two cores, ahead of units of 16 or 8 sources (the
# binaries are many, so few keep a core waiting at the end). The sources of
# one binary therefore give their file-local helpers, constants and aliases
# names of their own, and a helper that several of them use lives in a
# header of their folder. The application's programs and the Qt Test
# binaries stay one unit per file.
#
# A source that clashes with a neighbour in one unit (a file-local helper of
# the same name, a file-local type used in a member, a system header's
# macros) is listed below and compiled on its own.

option(CQ_UNITY_LIBRARIES "Compile the project's libraries as unity builds" OFF)

if(CQ_UNITY_LIBRARIES)
    set(_cq_unity_libraries
        cq_foundation cq_records cq_storage cq_protocol cq_files cq_export cq_kernel
        cq_encryption cq_qtpdfium cq_shell)
    if(TARGET cq_test_support)
        list(APPEND _cq_unity_libraries cq_test_support cq_server_support)
    endif()
    foreach(_cq_target IN LISTS _cq_unity_libraries)
        if(TARGET ${_cq_target})
            set_target_properties(${_cq_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
        endif()
    endforeach()
    # Batch size 0: all of a binary's sources in one unit.
    get_property(_cq_gtests GLOBAL PROPERTY CQ_GTEST_TARGETS)
    foreach(_cq_target IN LISTS _cq_gtests)
        set_target_properties(${_cq_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endforeach()

    # Sources are named from the top of the tree; each list goes to the
    # folder that creates the target they belong to.
    set(_cq_kernel "${PROJECT_SOURCE_DIR}/corequill-kernel")
    set(_cq_support "${PROJECT_SOURCE_DIR}/tests/support")
    set_source_files_properties(
        "${_cq_kernel}/documents/DocumentContentTransfers.cpp"
        "${_cq_kernel}/documents/DocumentImplTransfers.cpp"
        "${_cq_kernel}/documents/DocumentManagerImplOperations.cpp"
        "${_cq_kernel}/documents/DocumentManagerOperations.cpp"
        DIRECTORY "${_cq_kernel}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_source_files_properties("${_cq_kernel}/export/FieldPageBatch.cpp"
        DIRECTORY "${_cq_kernel}/export" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_source_files_properties(
        "${_cq_kernel}/storage/DocumentFilters.cpp"
        "${_cq_kernel}/storage/EventFilters.cpp"
        "${_cq_kernel}/storage/EventsStorage.cpp"
        DIRECTORY "${_cq_kernel}/storage" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set(_cq_shell "${PROJECT_SOURCE_DIR}/Qt")
    # KeyringStore.cpp: glib's headers name members "signals", which Qt
    # defines as a keyword; LinuxSystemEventSource.cpp: X11's headers define
    # macros (Status, None, Bool) that other files use as names.
    set_source_files_properties(
        "${_cq_shell}/Cloud/GoogleDriveApiController.cpp"
        "${_cq_shell}/Cloud/OneDriveApiController.cpp"
        "${_cq_shell}/Editor/Steps/ChooseSignerController.cpp"
        "${_cq_shell}/Lists/KernelDocumentRowSource.cpp"
        "${_cq_shell}/Security/LinuxSystemEventSource.cpp"
        "${_cq_shell}/Security/LocalSecurityManager.cpp"
        "${_cq_shell}/Settings/SettingsController.cpp"
        "${_cq_shell}/Services/KeyringStore.cpp"
        "${_cq_shell}/Services/TLSettings.cpp"
        DIRECTORY "${_cq_shell}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    if(TARGET cq_test_support)
        set_source_files_properties(
            "${_cq_support}/DemoModelDocuments.cpp"
            "${_cq_support}/GoogleDrivePeer.cpp"
            "${_cq_support}/HttpTestMessage.cpp"
            DIRECTORY "${_cq_support}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endif()
