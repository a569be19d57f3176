# The layers of the house and the one-way rule between them, kept here once: each layer is a
# target of its own that sees only the headers of the layers it may use, and a check run before
# its sources compile refuses any include the table does not allow. A wrong include therefore
# fails the build with a line naming the file, the include and what the layer may use.
#
# TAVELO_LAYER_USES_<layer>: the layers (or single headers of one) a layer may include besides
# itself. A layer is a folder of src/ (each folder of src/platform on its own),
# tools/ or src/app. The front door's headers (include/tavelo) belong to the layer named in
# TAVELO_FRONT_DOOR_<layer>.
set(TAVELO_LAYERS engine common device domains requestkit sdk launcher platform/jni
  platform/standins platform/desktop embed tools app)

set(TAVELO_LAYER_USES_engine "")
set(TAVELO_LAYER_USES_common engine)
set(TAVELO_LAYER_USES_device engine common)
set(TAVELO_LAYER_USES_domains engine common device)
set(TAVELO_LAYER_USES_requestkit engine)
set(TAVELO_LAYER_USES_sdk engine common device domains requestkit)
# Only the facade's header, for what the launcher takes from the SDK.
set(TAVELO_LAYER_USES_launcher engine common device domains sdk/nuva.h)
set(TAVELO_LAYER_USES_platform/jni engine)
# The stand-ins for the phone's native side answer the SDK's and the device bridges' messages,
# as the app's native classes do.
set(TAVELO_LAYER_USES_platform/standins engine common device requestkit sdk)
# The desktop's services need only the engine; its ready set (DesktopPlatform) puts the
# stand-ins in the phone's place.
set(TAVELO_LAYER_USES_platform/desktop engine platform/standins)
set(TAVELO_LAYER_USES_embed engine common device domains requestkit sdk launcher)
set(TAVELO_LAYER_USES_tools engine common device domains requestkit sdk launcher embed)
set(TAVELO_LAYER_USES_app engine common device domains requestkit sdk launcher embed
  platform/standins platform/desktop platform/jni tools)

set(TAVELO_FRONT_DOOR_engine clipboard.h config.h exit_status.h files.h hot_update_runtime.h log.h
  http_client.h icmp_echo.h java_bridge.h lua_api_doc.h lua_runtime.h player_services.h
  resolver.h settings_store.h version.h export.h)
set(TAVELO_FRONT_DOOR_embed game_api.h launcher.h)
set(TAVELO_FRONT_DOOR_platform/desktop desktop_platform.h)

# The folder of a layer's sources, from the project's root.
function(tavelo_layer_folder layer out)
  if(layer STREQUAL "tools")
    set(${out} tools PARENT_SCOPE)
  else()
    set(${out} src/${layer} PARENT_SCOPE)
  endif()
endfunction()

# The layer a used entry ("sdk" or "sdk/nuva.h") belongs to.
function(tavelo_layer_of_use use out)
  foreach(layer IN LISTS TAVELO_LAYERS)
    if(use STREQUAL layer OR use MATCHES "^${layer}/[^/]+\\.h$")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "cmake/Layers.cmake: '${use}' is not a layer or a header of one")
endfunction()

# The layers whose headers a layer's compile must see: itself, what it uses, and what their
# headers include in turn (the facade's header brings the SDK's own headers with it).
function(tavelo_layer_view layer out)
  set(view ${layer})
  set(pending ${layer})
  while(pending)
    list(POP_FRONT pending current)
    foreach(use IN LISTS TAVELO_LAYER_USES_${current})
      tavelo_layer_of_use(${use} used)
      if(NOT used IN_LIST view)
        list(APPEND view ${used})
        list(APPEND pending ${used})
      endif()
    endforeach()
  endwhile()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# Makes build/layers/<layer>/, a folder of links to exactly the headers the layer's compile may
# see, under the paths the code includes them by ("sdk/nuva.h", "tavelo/launcher.h").
function(tavelo_layer_include_folder layer out)
  string(REPLACE "/" "_" name ${layer})
  set(folder ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder}/tavelo ${folder}/platform)
  tavelo_layer_view(${layer} view)
  foreach(seen IN LISTS view)
    tavelo_layer_folder(${seen} source)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${source} ${folder}/${seen} SYMBOLIC)
    foreach(header IN LISTS TAVELO_FRONT_DOOR_${seen})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/tavelo/${header} ${folder}/tavelo/${header}
        SYMBOLIC)
    endforeach()
  endforeach()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Adds the include check of a layer (cmake/CheckIncludes.cmake) as a step that the layer's
# target waits for. `files` are the layer's sources and headers.
function(tavelo_layer_check layer target files)
  string(REPLACE "/" "_" name ${layer})
  set(list_file ${PROJECT_BINARY_DIR}/layers/${name}.files)
  list(JOIN files "\n" lines)
  file(WRITE ${list_file} "${lines}\n")
  set(stamp ${PROJECT_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DROOT=${PROJECT_SOURCE_DIR} -DFILES=@${list_file}
      -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
      ${PROJECT_SOURCE_DIR}/cmake/Layers.cmake
    COMMENT "Checking the includes of the ${layer} layer" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# The target of a layer: its sources compiled against its own include folder, after the include
# check, with a link to each layer it uses. `sources` may be narrowed by the caller (the JNI
# bridge's files without a JDK); headers are found by globbing the folder.
function(tavelo_add_layer layer target type)
  set(sources ${ARGN})
  tavelo_layer_folder(${layer} folder)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(front_door "")
  foreach(header IN LISTS TAVELO_FRONT_DOOR_${layer})
    list(APPEND front_door ${PROJECT_SOURCE_DIR}/include/tavelo/${header})
  endforeach()
  add_library(${target} ${type} ${sources})
  tavelo_layer_include_folder(${layer} include_folder)
  target_include_directories(${target} PRIVATE ${include_folder})
  target_compile_options(${target} PRIVATE ${TAVELO_WARNINGS})
  set(files ${sources} ${headers} ${front_door})
  tavelo_layer_check(${layer} ${target} "${files}")
  foreach(use IN LISTS TAVELO_LAYER_USES_${layer})
    tavelo_layer_of_use(${use} used)
    string(REPLACE "/" "_" used_name ${used})
    if(TARGET tavelo_${used_name})
      target_link_libraries(${target} PUBLIC tavelo_${used_name})
    endif()
  endforeach()
endfunction()

# Every folder of src/ must be a layer of the table, so that none escapes the rule.
function(tavelo_check_layer_folders)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/src/platform/*)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder} AND NOT folder STREQUAL "platform"
        AND NOT folder IN_LIST TAVELO_LAYERS)
      message(FATAL_ERROR "src/${folder} is not a layer: add it to cmake/Layers.cmake with what "
        "it may include")
    endif()
  endforeach()
endfunction()
