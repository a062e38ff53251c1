# cq_targets_under(<out> <dir>): the targets defined in folder <dir> and every
# folder below it, for settings made once the whole tree is known.
function(cq_targets_under out dir)
    get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        cq_targets_under(below "${subdirectory}")
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
