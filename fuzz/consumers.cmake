# What the programs do with a peer's messages and the files other processes share, past the decoders.
vur_fuzz_target(remote_control_state SOURCES targets/remote_control_state.cpp LIBS menubar_app)
vur_fuzz_target(control_socket SOURCES targets/control_socket.cpp LIBS menubar_app)
vur_fuzz_target(handover SOURCES targets/handover.cpp LIBS platform_workspace)
vur_fuzz_target(workspace_files SOURCES targets/workspace_files.cpp LIBS platform_workspace)
vur_fuzz_target(viewer_names SOURCES targets/viewer_names.cpp LIBS camera_extension_host)
vur_fuzz_target(defaults SOURCES targets/defaults.cpp LIBS menubar_app platform_sysext platform_videoeffects)
vur_fuzz_target(xpc_interface SOURCES targets/xpc_interface.cpp LIBS menubar_app)
vur_fuzz_target(helper_browser_records SOURCES targets/helper_browser_records.cpp LIBS helper_renderer)
vur_fuzz_target(xpc_hello_dispatch SOURCES targets/xpc_hello_dispatch.cpp LIBS menubar_app)
# The camera as its hosts meet it: a scripted host in-process, the camera's landing picture from the sources.
vur_fuzz_target(camera_host_session SOURCES targets/camera_host_session.cpp LIBS camera_extension platform_cmio_socket)
foreach(program fuzz_replay_camera_host_session fuzz_camera_host_session)
  if(TARGET ${program})
    target_compile_definitions(${program} PRIVATE
      CAMERA_LANDING_PAGE_FOLDER="${PROJECT_SOURCE_DIR}/CameraExtension/Resources")
  endif()
endforeach()
