# Folders that keep their targets in .cmake fragments list them by name, so
# the build does not depend on what happens to lie in the folder.  This check
# turns a fragment that exists but is not listed into a configure error
# instead of a part of the build that silently goes missing.
#   brell_check_fragments(DIR PATTERN "name;name...")
# PATTERN is a glob relative to DIR ("*.cmake", "*/*.cmake"); names are the
# listed fragments relative to DIR, without ".cmake".
function(brell_check_fragments dir pattern listed)
  file(GLOB found RELATIVE ${dir} ${dir}/${pattern})
  foreach(fragment ${found})
    string(REGEX REPLACE "\\.cmake$" "" name ${fragment})
    if(NOT name IN_LIST listed)
      message(FATAL_ERROR "${dir}/${fragment} is not in the fragment list of ${dir}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()
