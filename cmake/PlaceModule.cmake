# Puts the module MODULE (a path) into each folder listed in the file FOLDERS
# (one a line) as a hard link of the same name (a copy where the folder is on
# another file system), in place of whatever stood there.
# Run by every module's build (cmake/SharedModules.cmake).
file(STRINGS "${FOLDERS}" folders)
get_filename_component(name "${MODULE}" NAME)
foreach(folder IN LISTS folders)
    file(MAKE_DIRECTORY "${folder}")
    file(REMOVE "${folder}/${name}")
    file(CREATE_LINK "${MODULE}" "${folder}/${name}" COPY_ON_ERROR)
endforeach()
