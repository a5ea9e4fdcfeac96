# The fuzz targets: fuzz/<name>.cpp reads one kind of outside input, with
# its seed corpus in fuzz/corpus/<name>/. AMBREL_FUZZ_LIBS_<name> are the
# system's libraries it links.
set(AMBREL_FUZZ_TARGETS
  framed_messages
  project_file
  store_config
  store_frame_cache_registry
  store_project_config
  store_render_queue
  ambrel_config
  renderer_description
  renderer_overrides
  lightwave_scene
  status_icon_lines
  status_icon_command_line
  status_icon_answers
  render_cache_summary
  preview_frame_file
  host_project_description
  host_project_file
  host_script
  renderer_output_lines
  update_check_reply
  bundle_info_plist
  fast_render_owner_records
  frame_cache_name_maps
  scenerelay_command_line)

set(AMBREL_FUZZ_LIBS_framed_messages vexo_process vexo_protocol)
set(AMBREL_FUZZ_LIBS_project_file tarku_projectfile)
set(AMBREL_FUZZ_LIBS_store_config tarku_store)
set(AMBREL_FUZZ_LIBS_store_frame_cache_registry tarku_store)
set(AMBREL_FUZZ_LIBS_store_project_config tarku_store)
set(AMBREL_FUZZ_LIBS_store_render_queue tarku_quevane)
set(AMBREL_FUZZ_LIBS_ambrel_config vexo_settings)
set(AMBREL_FUZZ_LIBS_renderer_description tarku_external_renderer tarku_launch_params)
set(AMBREL_FUZZ_LIBS_renderer_overrides Adaptsmith_core tarku_external_render)
set(AMBREL_FUZZ_LIBS_lightwave_scene lwscene vexo_runtime)
set(AMBREL_FUZZ_LIBS_status_icon_lines AmbrelStatusIcon_core)
set(AMBREL_FUZZ_LIBS_status_icon_command_line AmbrelStatusIcon_core)
set(AMBREL_FUZZ_LIBS_status_icon_answers ambrel_plugin_shell)
set(AMBREL_FUZZ_LIBS_render_cache_summary tarku_specrender_data)
set(AMBREL_FUZZ_LIBS_preview_frame_file ambrel_plugin_shell)
set(AMBREL_FUZZ_LIBS_host_project_description comphost_core vexo_runtime)
set(AMBREL_FUZZ_LIBS_host_project_file comphost_core vexo_runtime)
set(AMBREL_FUZZ_LIBS_host_script comphost_core vexo_runtime)
set(AMBREL_FUZZ_LIBS_renderer_output_lines tarku_external_renderer)
set(AMBREL_FUZZ_LIBS_update_check_reply ambrel_plugin_shell)
set(AMBREL_FUZZ_LIBS_bundle_info_plist ambrel_platform_mac vexo_runtime)
set(AMBREL_FUZZ_LIBS_fast_render_owner_records ambrel_plugin_shell)
set(AMBREL_FUZZ_LIBS_frame_cache_name_maps tarku_store)
set(AMBREL_FUZZ_LIBS_scenerelay_command_line scenerelay_tools vexo_runtime)
