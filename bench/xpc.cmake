# XPC: a pingWith: round trip between two processes through the XPC stand-in (MachServiceXPCClient here,
# MachServiceXPCService in the xpc-ping peer), beside a raw Unix-socket ping-pong of the same bytes with the
# same peer program.
vur_benchmark(bench_xpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/xpc_ping.cpp LIBS common benchmark::benchmark_main)
add_dependencies(bench_xpc xpc-ping)
target_compile_definitions(bench_xpc PRIVATE XPC_PING_PATH="${XPC_PING_PATH}")
