# Include roots per layer. Every header is included by its folder, "engine/frame.h",
# "commands/families.h", "host/variant.h". A layer's library gets an include root that holds that
# layer's folder alone (a symbolic link in the build tree), and reaches the folders of the layers
# below through the libraries it links; so an upward include, e.g. "host/variant.h" from the
# engine, does not compile. The layers at the top (server, tools, windows, demo, benchmarks,
# tests) include from the source root: nothing is above them.
function(corvane_layer_root target layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# A test that compiles one source including `allowed` and one including `forbidden` with the
# include roots of `target` (and the flags every source gets), and passes when the first
# compiles and the second fails for want of the header.
function(corvane_layer_test target allowed forbidden)
  string(REGEX REPLACE "[/.]" "_" name "${target}_cannot_include_${forbidden}")
  add_test(NAME layer_${name}
    COMMAND ${CMAKE_COMMAND}
      -DCOMPILER=${CMAKE_CXX_COMPILER}
      "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>,|>"
      -DALLOWED=${allowed}
      -DFORBIDDEN=${forbidden}
      -DSOURCE=${CMAKE_SOURCE_DIR}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_${name}
      -P ${CMAKE_SOURCE_DIR}/cmake/check_layer_include.cmake)
endfunction()
