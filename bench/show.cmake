# The change-only display's bytes against the optimum and brellshow's CPU
# per frame, with a link that counts and sends nothing; also writes the
# streams bench/show_stream.sh pipes into brellshow.
if(TARGET show_core AND TARGET lcdd_render)
  add_executable(bench_show show_bench.cpp)
  target_link_libraries(bench_show PRIVATE show_core lcdd_render demo_cube panel_link benchmark::benchmark)
endif()

# Motion over the line: dithers and ways of sending, on clips ffmpeg makes.
if(TARGET show_core)
  add_executable(bench_motion motion_bench.cpp)
  target_link_libraries(bench_motion PRIVATE show_core)
endif()

# Still pictures: each dither's error in light on scikit-image's public
# pictures, beside the floor.
if(TARGET show_core)
  add_executable(bench_still still_bench.cpp)
  target_link_libraries(bench_still PRIVATE show_core)
endif()
