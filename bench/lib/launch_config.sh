# launch_toml SERVER [CONTENT]: a launcher configuration, on standard output, that sends every
# host of the benchmarks' domains to SERVER (ADDRESS:PORT); CONTENT, lines of TOML, goes under
# [content].
launch_toml() {
  cat <<TOML
[domains]
primary = ["bench.test"]
overseas = ["sea.bench.test", "sea2.bench.test"]
switch_host = "switch.bench.test"
probe_host = "probe.bench.test"
list_host = "list.bench.test"
fallback_host = "fallback.bench.test"

[report]
url = "http://collect.bench.test/collect"

[content]
${2:-}

[resolve]
"gm.bench.test" = "$1"
"update.bench.test" = "$1"
"switch.bench.test" = "${1%%:*}"
TOML
}
