# The layers of the tree see each other only where their libraries link. Every layer's headers are
# included as "<layer>/File.h" through an include root of its own: a folder in the build tree that
# holds one link, <layer>, to the layer's sources. A library exports its own root, and sees the roots
# of the libraries it links and no others, so an include of a layer it may not use fails to compile
# (tests/layers proves it for the arrows that matter).
get_filename_component(MIRALUTH_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(MIRALUTH_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# The include root of LAYER (a folder below the source root, such as engine or tools/bankgen), into OUT.
function(miraluth_layer_root layer out)
  string(REPLACE "/" "-" name "${layer}")
  set(root ${MIRALUTH_LAYER_ROOTS}/${name})
  set(link ${root}/${layer})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${MIRALUTH_SOURCE_ROOT}/${layer} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# TARGET is the library of LAYER: it and every target that links it see the layer's headers.
function(miraluth_layer target layer)
  miraluth_layer_root(${layer} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  # What the compiler writes of these paths (debug information, file names) reads as the source
  # tree's own, "<layer>/File.h", wherever the build folder is.
  target_compile_options(${target} ${scope} "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${root}/=>")
endfunction()
