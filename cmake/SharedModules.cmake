# The program's shared modules. Code over a library that only some features
# need (libcurl for the HTTPS clients, ...) is built as a module of ours that
# the kernel or the shell opens at the feature's first use
# (corequill-kernel/foundation/SharedModule.h), so that the library is not
# loaded, nor its symbols bound, at every start. Each module is the one
# target that links its library.
#
# Modules are written beside the application (Qt/TolvenardQuill), where it
# looks for them first; the other programs of the build tree (tests,
# benchmarks, the development server) find them through their run path,
# which names that folder.
set(CQ_MODULE_DIR "${PROJECT_BINARY_DIR}/Qt")
list(APPEND CMAKE_BUILD_RPATH "${CQ_MODULE_DIR}")

# cq_add_module(<target> OUTPUT_NAME <name> SOURCES <files...> LIBS <targets...>)
# The module lib<name>.so; only its entry is exported. Every target that
# opens it lists it with add_dependencies(), so that building that target
# (or one that links it) builds the module too.
function(cq_add_module target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "${ARG_OUTPUT_NAME}"
        LIBRARY_OUTPUT_DIRECTORY "${CQ_MODULE_DIR}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} CQ::build_options)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
endfunction()
