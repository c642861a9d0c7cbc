# Targets on the automation layer: its file readers and its argument conversions.
corvane_fuzz_target(fuzz_ini fuzz_ini.cpp)
target_link_libraries(fuzz_ini PRIVATE corvane_host)
corvane_fuzz_target(fuzz_property_bag fuzz_property_bag.cpp)
target_link_libraries(fuzz_property_bag PRIVATE corvane_host)
corvane_fuzz_target(fuzz_coercion fuzz_coercion.cpp)
target_link_libraries(fuzz_coercion PRIVATE corvane_host)
