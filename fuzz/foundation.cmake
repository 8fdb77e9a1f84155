vur_fuzz_target(plist_json SOURCES targets/plist_json.cpp LIBS platform_foundation)
vur_fuzz_target(url SOURCES targets/url.cpp LIBS platform_foundation)
