# The program's shared modules. Code over a library that only some features
# need (libcurl for the HTTPS clients, ...) is built as a module of ours that
# the kernel or the shell opens at the feature's first use
# (corequill-kernel/foundation/SharedModule.h), so that the library is not
# loaded, nor its symbols bound, at every start. Each module is the one
# target that links its library.
#
# A program opens modules only from its own folder, by absolute path: no
# program has a run path to the module folder. Modules are written beside the
# application (Qt/TolvenardQuill); every other program of the build tree
# (tests, benchmarks, the development server) gets links to them in its own
# folder (cq_place_modules_beside_programs, called once at the end of the
# top-level file).
set(CQ_MODULE_DIR "${PROJECT_BINARY_DIR}/Qt")

# The build identity: drawn once per build tree, written into a header that
# the loader (SharedModule.cpp) and every module (ModuleBuildNote.cpp)
# include, so that a module of another build is told by its ELF note before
# it is loaded.
if(NOT CQ_BUILD_IDENTITY)
    string(RANDOM LENGTH 32 ALPHABET "0123456789abcdef" _cq_identity)
    set(CQ_BUILD_IDENTITY "${_cq_identity}" CACHE INTERNAL "The identity of this build tree's program and modules")
endif()
set(CQ_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
# The folders, one a line, that get a link to every module when it is built.
set(CQ_MODULE_FOLDERS_FILE "${PROJECT_BINARY_DIR}/module-folders.txt")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.h.in" "${CQ_GENERATED_DIR}/foundation/BuildIdentity.h" @ONLY)
set(CQ_MODULE_NOTE_SOURCE "${PROJECT_SOURCE_DIR}/corequill-kernel/foundation/ModuleBuildNote.cpp")

# cq_add_module(<target> OUTPUT_NAME <name> SOURCES <files...> LIBS <targets...>)
# The module lib<name>.so, with the build's note; only its entry is exported.
# Every target that opens it lists it with add_dependencies(), so that
# building that target (or one that links it) builds the module too.
function(cq_add_module target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
    add_library(${target} MODULE ${ARG_SOURCES} "${CQ_MODULE_NOTE_SOURCE}")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "${ARG_OUTPUT_NAME}"
        LIBRARY_OUTPUT_DIRECTORY "${CQ_MODULE_DIR}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PRIVATE "${CQ_GENERATED_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} CQ::build_options)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DMODULE=$<TARGET_FILE:${target}>" "-DFOLDERS=${CQ_MODULE_FOLDERS_FILE}"
                -P "${PROJECT_SOURCE_DIR}/cmake/PlaceModule.cmake"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY CQ_MODULE_FILES "lib${ARG_OUTPUT_NAME}.so")
endfunction()

# Names the folder of every program of the build tree other than the module
# folder itself, for the links each module's build makes there
# (cmake/PlaceModule.cmake); a module built before is linked at once, and a
# symbolic link an older build tree left is replaced.
function(cq_place_modules_beside_programs)
    get_property(modules GLOBAL PROPERTY CQ_MODULE_FILES)
    cq_targets_under(targets "${PROJECT_SOURCE_DIR}")
    set(folders)
    foreach(program IN LISTS targets)
        get_target_property(type ${program} TYPE)
        if(NOT type STREQUAL "EXECUTABLE")
            continue()
        endif()
        get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT folder)
            get_target_property(folder ${program} BINARY_DIR)
        endif()
        list(APPEND folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(REMOVE_ITEM folders "${CQ_MODULE_DIR}")
    string(REPLACE ";" "\n" lines "${folders}")
    file(WRITE "${CQ_MODULE_FOLDERS_FILE}" "${lines}\n")
    foreach(module IN LISTS modules)
        if(EXISTS "${CQ_MODULE_DIR}/${module}")
            execute_process(COMMAND "${CMAKE_COMMAND}" "-DMODULE=${CQ_MODULE_DIR}/${module}"
                                    "-DFOLDERS=${CQ_MODULE_FOLDERS_FILE}" -P "${PROJECT_SOURCE_DIR}/cmake/PlaceModule.cmake"
                            COMMAND_ERROR_IS_FATAL ANY)
        else()
            foreach(folder IN LISTS folders)
                file(REMOVE "${folder}/${module}")
            endforeach()
        endif()
    endforeach()
endfunction()
