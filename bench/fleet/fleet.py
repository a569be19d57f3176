#!/usr/bin/python3
"""A fleet of devices on one machine, against real servers.

Each device is a `tavelo launch` in a network namespace of its own, with its own data folder,
device identifier and link: a vde switch with a tap in the device's namespace, joined to one of
the servers' switches by a wirefilter that delays each direction and limits its bandwidth (this
kernel has no netem). The servers' switches end in one namespace, their taps joined by a bridge:
nginx there, one server block per host with an access log of its own, is the CDN edges (caching
proxies) and their origin, and stands in front of `tavelo serve`, which is the version service,
the list hosts and the failure collector. A slow edge sits in a namespace of its own behind a
wirefilter of its own.

A scenario (scenarios/*.toml) says how many devices start when, what their links are, what the
players do after a box or the game, what happens to which host when, and which releases are
built or staged when. The run writes per host and second the requests and bytes, per device
every launch with its time, status and release, a summary and the plots (requests per second
per host, time to game, and with releases what each launch handed off) into --out.

Runs as root (namespaces, taps, nftables). Bounded: no launch starts after the scenario's end,
a launch still running 30 s later is stopped, and everything the run started (processes by
their id, namespaces, the work folder) is removed at the end, also on SIGINT, SIGTERM or SIGHUP.
A run that was killed outright leaves namespaces and a work folder named after its process id,
which the next run removes, with what still runs in those namespaces.
"""
import argparse
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = "tvfl"
SUBNET = "10.90"
SERVER_IP = SUBNET + ".0.1"  # the servers' namespace's own address on the central switch
VERSION = "1.14.223"
DRAIN_SECONDS = 30
SWITCH_SHARDS = 8

DOMAINS = ["a.fleet.test", "b.fleet.test", "c.fleet.test", "d.fleet.test"]
OVERSEAS = ["sea1.fleet.test", "sea2.fleet.test"]


def host_table():
    """Every host the devices reach, with its address: a version service ("gm.") and a CDN edge
    ("update.") for each domain, the list hosts, the collector, the probe host and the origin."""
    hosts = {}
    for k, domain in enumerate(DOMAINS + OVERSEAS):
        hosts["gm." + domain] = f"{SUBNET}.1.{2 * k + 1}"
        hosts["update." + domain] = f"{SUBNET}.1.{2 * k + 2}"
    for k, name in enumerate(["list", "fallback", "collect", "probe", "origin"]):
        hosts[name + ".fleet.test"] = f"{SUBNET}.2.{k + 1}"
    return hosts


def domain_of(target):
    """The hosts a scenario's event names: a domain's letter or name (its version service and
    edge), or one host by name ("list", "update.a", ...)."""
    hosts = host_table()
    for domain in DOMAINS + OVERSEAS:
        if target in (domain, domain.split(".")[0]):
            return ["gm." + domain, "update." + domain]
    name = target if target.endswith(".fleet.test") else target + ".fleet.test"
    if name not in hosts:
        sys.exit(f"fleet: the scenario names a host that does not exist: {target}")
    return [name]


def run(*args, check=True, **kwargs):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


class Network:
    """The namespaces, switches and filters of one run, and their removal."""

    def __init__(self, work):
        self.work = work
        self.tag = f"{PREFIX}{os.getpid()}"
        self.namespaces = []
        self.pidfiles = []
        self.lock = threading.Lock()

    @staticmethod
    def remove_stale(work_base):
        """Namespaces and work folders of earlier runs whose process is gone, with what still
        runs in those namespaces."""
        for entry in os.listdir(work_base or tempfile.gettempdir()):
            m = re.fullmatch(r"tavelo-fleet-(\d+)-\w+", entry)
            if m and not alive(int(m.group(1))):
                shutil.rmtree(os.path.join(work_base or tempfile.gettempdir(), entry),
                              ignore_errors=True)
        listing = run("ip", "netns", "list", check=False).stdout
        for line in listing.splitlines():
            name = line.split()[0] if line.split() else ""
            m = re.fullmatch(PREFIX + r"(\d+)-\w+", name)
            if not m or alive(int(m.group(1))):
                continue
            for pid in run("ip", "netns", "pids", name, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run("ip", "netns", "del", name, check=False)

    def namespace(self, suffix):
        name = f"{self.tag}-{suffix}"
        run("ip", "netns", "add", name)
        with self.lock:
            self.namespaces.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def daemon_pidfile(self, name):
        path = os.path.join(self.work, "pids", name + ".pid")
        with self.lock:
            self.pidfiles.append(path)
        return path

    def switch(self, ns, name, ports=8, tap="tv0"):
        """A vde switch whose tap TAP lies in the namespace NS; returns its socket folder."""
        sock = os.path.join(self.work, "sw", name)
        run("ip", "netns", "exec", ns, "vde_switch", "-s", sock, "-t", tap, "-n", str(ports),
            "-d", "-p", self.daemon_pidfile("sw-" + name))
        return sock

    def wire(self, ns, a, b, name, delay_ms, bytes_per_s=0):
        """A wirefilter between the switches A and B, run in the namespace NS (it uses none of
        its network) so that a later run finds it there when this one was killed."""
        args = ["ip", "netns", "exec", ns, "wirefilter", "-v", f"{a}:{b}", "--daemon",
                "--pidfile", self.daemon_pidfile("wf-" + name)]
        if delay_ms:
            args += ["-d", str(delay_ms)]
        if bytes_per_s:
            args += ["-b", str(bytes_per_s)]
        run(*args)

    @staticmethod
    def address(ns, ip, mac, extra=(), dev="tv0"):
        run("ip", "-n", ns, "link", "set", dev, "address", mac)
        run("ip", "-n", ns, "addr", "add", ip + "/16", "dev", dev)
        for other in extra:
            run("ip", "-n", ns, "addr", "add", other + "/16", "dev", dev)
        run("ip", "-n", ns, "link", "set", dev, "up")

    def close(self):
        for path in self.pidfiles:
            try:
                with open(path) as f:
                    os.kill(int(f.read().strip()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        def remove(ns):
            for pid in run("ip", "netns", "pids", ns, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run("ip", "netns", "del", ns, check=False)

        parallel(remove, self.namespaces)
        self.namespaces = []
        self.pidfiles = []


def parallel(work, items, threads=8):
    """WORK on every item, on a few threads: each item costs a few commands' start-up. When
    the wait is interrupted (a signal), no further item is begun, and the items begun are
    finished before the interruption goes on, so that what they made is known to be removed."""
    pending = list(items)
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                item = pending.pop()
            work(item)

    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    try:
        for t in pool:
            t.join()
    finally:
        with lock:
            pending.clear()
        for t in pool:
            t.join()


def installed_version(data):
    """The content version of a data folder's installed manifest ("" when there is none)."""
    try:
        with open(os.path.join(data, "Bundles", "assetinfo.bundle"), errors="replace") as f:
            head = f.readline()
    except OSError:
        return ""
    m = re.match(r"JWGame Version = ([^|]*)\|", head)
    return m.group(1) if m else ""


def mac_of(index):
    return "02:76:%02x:%02x:%02x:%02x" % ((index >> 24) & 255, (index >> 16) & 255,
                                         (index >> 8) & 255, index & 255)


def device_ip(i):
    return f"{SUBNET}.{100 + i // 250}.{i % 250 + 1}"


NGINX_LOG_FORMAT = "$msec $status $bytes_sent $request_time \"$request_uri\" $remote_addr"


def nginx_conf(work, root, serve_port, names, hosts, cached):
    """One server block per host: version services, lists and the collector go to `tavelo
    serve`, edges are caching proxies of the origin, the origin serves the releases' files."""
    blocks = []
    for name in names:
        ip = hosts[name]
        log = os.path.join(work, "logs", name + ".log")
        if name.startswith("update."):
            body = f"""proxy_pass http://{hosts['origin.fleet.test']};
      proxy_set_header Host origin.fleet.test;
      proxy_cache edge_{name.replace('.', '_')};
      proxy_cache_valid 200 404 10m;
      proxy_cache_lock on;"""
            cached.append(name)
        elif name == "origin.fleet.test":
            body = f"root {root};\n      log_not_found off;"
        else:
            body = f"""proxy_pass http://127.0.0.1:{serve_port};
      proxy_set_header Host $host;
      proxy_read_timeout 300s;"""
        blocks.append(f"""  server {{
    listen {ip}:80;
    server_name {name};
    access_log {log} fleet;
    location / {{
      {body}
    }}
  }}""")
    caches = "\n".join(
        f"  proxy_cache_path {work}/cache/{n} keys_zone=edge_{n.replace('.', '_')}:4m;"
        for n in names if n.startswith("update."))
    return f"""daemon off;
worker_processes 4;
error_log {work}/logs/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  log_format fleet '{NGINX_LOG_FORMAT}';
  sendfile on;
  keepalive_timeout 30;
  default_type application/octet-stream;
  client_body_temp_path {work}/tmp/body;
  proxy_temp_path {work}/tmp/proxy;
  fastcgi_temp_path {work}/tmp/fastcgi;
  uwsgi_temp_path {work}/tmp/uwsgi;
  scgi_temp_path {work}/tmp/scgi;
{caches}
{chr(10).join(blocks)}
}}
"""


def client_config(work, hosts):
    resolve = "\n".join(f'"{name}" = "{ip}"' for name, ip in hosts.items())
    path = os.path.join(work, "client.toml")
    with open(path, "w") as f:
        f.write(f"""[domains]
primary = {json.dumps(DOMAINS)}
overseas = {json.dumps(OVERSEAS)}
switch_host = "switch.fleet.test"
probe_host = "probe.fleet.test"
list_host = "list.fleet.test"
fallback_host = "fallback.fleet.test"

[report]
url = "http://collect.fleet.test/collect"

[resolve]
"switch.fleet.test" = "{SUBNET}.2.99"
{resolve}
""")
    return path


def bell_starts(count, seconds):
    """Start times of COUNT devices along a launch-day curve over SECONDS: a sin² bell, few at
    first and last, most in the middle (its peak rate is twice the mean). Placed at the curve's
    quantiles, so the rate follows the curve without random bunching."""
    def cdf(x):
        return x - math.sin(2 * math.pi * x) / (2 * math.pi)
    starts = []
    for i in range(count):
        q, lo, hi = (i + 0.5) / count, 0.0, 1.0
        for _ in range(40):
            mid = (lo + hi) / 2
            lo, hi = (mid, hi) if cdf(mid) < q else (lo, mid)
        starts.append(lo * seconds)
    return starts


class Fleet:
    def __init__(self, args, scenario, name):
        self.args = args
        self.s = scenario
        self.name = name
        self.out = os.path.join(args.out, name)
        self.rng = random.Random(scenario.get("seed", 1))
        self.records = []
        self.records_lock = threading.Lock()
        self.stopping = threading.Event()
        self.launches = {}
        self.launches_lock = threading.Lock()

    # The servers and the content.

    def build_content(self, work, config):
        src = os.path.join(work, "src")
        os.makedirs(src)
        rnd = random.Random(7)
        for i in range(self.s.get("bundles", 20)):
            with open(os.path.join(src, f"b{i:02d}.bundle"), "wb") as f:
                f.write(rnd.randbytes(self.s.get("bundle_kib", 128) * 1024))
        root = os.path.join(work, "root")
        self.build_release(work, config, VERSION)
        record_path = os.path.join(root, "version.json")
        with open(record_path) as f:
            record = json.load(f)
        if self.s.get("list_switch", True):
            # A launch day's record asks every device for the lists published for it.
            record["updateDomainSwitch"] = "1"
            record["updateTime"] = str(int(time.time()))
        with open(record_path, "w") as f:
            json.dump(record, f)
        os.makedirs(os.path.join(root, "domain"))
        lists = {"updateDomains.text": DOMAINS, "updateDomainsPublic.text": DOMAINS[2:],
                 "updateDomainFinal.text": DOMAINS[1:]}
        for file, domains in lists.items():
            with open(os.path.join(root, "domain", file), "w") as f:
                f.write(";".join(domains))
        run("chmod", "-R", "a+rX", work)
        return root

    def build_release(self, work, config, version, broken=False, rollout=100):
        """A release of the source folder: its first bundle new in every release after the
        first, and a game logic that confirms its release, or, broken, raises at its start."""
        src = os.path.join(work, "src")
        if version != VERSION:
            with open(os.path.join(src, "b00.bundle"), "wb") as f:
                f.write(random.Random(version).randbytes(self.s.get("bundle_kib", 128) * 1024))
        with open(os.path.join(src, "hybridscripts.bundle"), "w") as f:
            if broken:
                f.write('QX = {Launch = {Start = function() error("a broken release") end}}\n')
            else:
                f.write('QX = {Launch = {Start = function()\n'
                        '  if tavelo.Launcher and tavelo.Launcher.ConfirmRelease then\n'
                        '    tavelo.Launcher.ConfirmRelease()\n'
                        '  end\n'
                        '  tavelo.log("fleet")\n'
                        'end}}\n')
        args = ["content", "build", src, "--out", os.path.join(work, "root"), "--version",
                version, "--config", config]
        if rollout < 100:
            args += ["--rollout", str(rollout)]
        run(self.args.tavelo, *args)
        run("chmod", "-R", "a+rX", os.path.join(work, "root"))

    def start_servers(self, net, work, config, root):
        hosts = host_table()
        slow = set(self.s.get("slow_hosts", []))
        core = net.namespace("srv")
        # One userspace switch carries some 30 MiB/s on this machine, less than a launch day's
        # peak: the devices are spread over several, whose taps a bridge of the kernel joins.
        run("ip", "-n", core, "link", "add", "br0", "type", "bridge")
        shards = []
        per_shard = -(-self.args_devices() // SWITCH_SHARDS) + 4
        for k in range(SWITCH_SHARDS):
            shards.append(net.switch(core, f"srv{k}", ports=per_shard, tap=f"tvs{k}"))
            run("ip", "-n", core, "link", "set", f"tvs{k}", "master", "br0")
            run("ip", "-n", core, "link", "set", f"tvs{k}", "up")
        core_ips = [ip for name, ip in hosts.items() if name not in slow]
        Network.address(core, SERVER_IP, mac_of(1), core_ips, dev="br0")
        self.core = core
        run("ip", "netns", "exec", core, "nft", "-f", "-", input=(
            "table inet fleet {\n  set down { type ipv4_addr; }\n"
            "  chain in { type filter hook input priority 0; ip daddr @down drop; }\n}\n"))

        serve_log = open(os.path.join(work, "logs", "serve.log"), "w")
        self.serve = subprocess.Popen(
            ["ip", "netns", "exec", core, self.args.tavelo, "serve", "--root", root, "--config",
             config, "--port", "0", "--no-page"],
            stdout=subprocess.PIPE, stderr=serve_log, text=True)
        serve_port = int(self.serve.stdout.readline().strip())

        self.nginx = []
        cached = []
        groups = [(core, [n for n in hosts if n not in slow])]
        if slow:
            slow_ns = self.slow_ns = net.namespace("slow")
            slow_sw = net.switch(slow_ns, "slow")
            Network.address(slow_ns, SUBNET + ".0.2", mac_of(2), [hosts[n] for n in slow])
            net.wire(slow_ns, slow_sw, shards[0], "slow", self.s["slow_delay_ms"])
            groups.append((slow_ns, sorted(slow)))
        for k, (ns, names) in enumerate(groups):
            conf = os.path.join(work, f"nginx-{k}.conf")
            with open(conf, "w") as f:
                f.write(nginx_conf(work, root, serve_port, names, hosts, cached))
            self.nginx.append(subprocess.Popen(
                ["ip", "netns", "exec", ns, self.args.nginx, "-p", work, "-c", conf, "-e",
                 os.path.join(work, "logs", "nginx-error.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for d in ["cache/" + n for n in cached]:
            os.makedirs(os.path.join(work, d), exist_ok=True)
        return shards

    def args_devices(self):
        return self.args.devices or self.s["devices"]

    # The devices.

    def make_devices(self, net, shards, count):
        delays = self.s.get("delay_ms", [15, 60])
        rates = self.s.get("bandwidth_kib", [256, 2560])
        self.devices = []
        for i in range(count):
            self.devices.append({
                "id": i, "ip": device_ip(i),
                "delay_ms": self.rng.randint(*delays),
                "bytes_per_s": self.rng.randint(*rates) * 1024,
            })
        server_neigh = []
        slow = set(self.s.get("slow_hosts", []))

        def setup(dev):
            ns = net.namespace(f"d{dev['id']}")
            sw = net.switch(ns, f"d{dev['id']}")
            Network.address(ns, dev["ip"], mac_of(1000 + dev["id"]))
            # Static neighbours: hundreds of hosts asking each other's addresses at once lose
            # answers on a busy machine.
            run("ip", "-n", ns, "-batch", "-", input="".join(
                f"neigh replace {ip} lladdr {mac_of(2 if name in slow else 1)} dev tv0\n"
                for name, ip in [("", SERVER_IP)] + list(host_table().items())))
            net.wire(ns, sw, shards[dev["id"] % len(shards)], f"d{dev['id']}", dev["delay_ms"],
                     dev["bytes_per_s"])
            dev["ns"] = ns
            server_neigh.append(f"neigh replace {dev['ip']} lladdr {mac_of(1000 + dev['id'])} "
                                "dev DEV\n")

        parallel(setup, self.devices)
        run("ip", "-n", self.core, "-batch", "-", input="".join(server_neigh).replace("DEV", "br0"))
        if slow:
            run("ip", "-n", self.slow_ns, "-batch", "-",
                input="".join(server_neigh).replace("DEV", "tv0"))

    def launch(self, dev, attempt, work, config):
        data = os.path.join(work, "data", str(dev["id"]))
        os.makedirs(data, exist_ok=True)
        args = ["ip", "netns", "exec", dev["ns"], self.args.tavelo, "launch", "--config", config,
                "--data-dir", data, "--package-dir", os.path.join(work, "package"),
                "--assets-dir", os.path.join(work, "assets"), "--yes", "--exit-after-handoff",
                "--device-id", f"fleet-device-{dev['id']}"]
        log = open(os.path.join(work, "logs", "devices", f"{dev['id']}-{attempt}.log"), "w")
        start = time.time()
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
        with self.launches_lock:
            self.launches[proc.pid] = proc
        status = proc.wait()
        end = time.time()
        with self.launches_lock:
            del self.launches[proc.pid]
        log.close()
        return start, end, status

    def play(self, dev, start_at, work, config):
        """One player: opens the app, opens it again some seconds after an error box (the
        network's, status 3, or the game content's, status 6), and comes back after a while in
        the game (`comebacks` times, once by default); never after the scenario's end."""
        retry = self.s.get("retry_after_box_s", [5, 20])
        replay = self.s.get("replay_after_game_s", [0, 0])
        rng = random.Random(dev["id"] * 7919 + self.s.get("seed", 1))
        at = start_at
        attempt = 0
        played = 0
        while at <= self.end_seconds and not self.stopping.is_set():
            wait = self.t0 + at - time.time()
            if wait > 0 and self.stopping.wait(wait):
                return
            start, end, status = self.launch(dev, attempt, work, config)
            with self.records_lock:
                self.records.append({"device": dev["id"], "attempt": attempt,
                                     "start": start - self.t0, "end": end - self.t0,
                                     "status": status, "version": installed_version(
                                         os.path.join(work, "data", str(dev["id"])))})
            attempt += 1
            if status == 0:
                if played >= self.s.get("comebacks", 1) or not replay[1]:
                    return
                played += 1
                at = end - self.t0 + rng.uniform(*replay)
            elif status in (3, 6):  # a box the player confirms: the network's or the game's
                at = end - self.t0 + rng.uniform(*retry)
            else:
                return

    def events(self, work, config):
        """The scenario's timeline: hosts going down (their packets dropped) and coming back,
        releases built (staged or not, sound or broken), a staged release's share changed or the
        release revoked."""
        for event in sorted(self.s.get("events", []), key=lambda e: e["at"]):
            wait = self.t0 + event["at"] * self.time_scale - time.time()
            if wait > 0 and self.stopping.wait(wait):
                return
            if "release" in event:
                self.build_release(work, config, event["release"], event.get("broken", False),
                                   event.get("rollout", 100))
                self.timeline.append({"t": time.time() - self.t0, "release": event["release"],
                                      "rollout": event.get("rollout", 100),
                                      "broken": event.get("broken", False)})
            elif "rollout" in event or "revoke" in event:
                share = ["--revoke"] if event.get("revoke") else [str(event["rollout"])]
                run(self.args.tavelo, "content", "rollout", os.path.join(work, "root"), *share)
                self.timeline.append({"t": time.time() - self.t0,
                                      "rollout": "revoked" if event.get("revoke")
                                      else event["rollout"]})
            for verb in ("down", "up"):
                if verb not in event:
                    continue
                ips = ", ".join(host_table()[h] for h in domain_of(event[verb]))
                op = "add" if verb == "down" else "delete"
                run("ip", "netns", "exec", self.core, "nft", op, "element", "inet", "fleet",
                    "down", "{ " + ips + " }")
                self.timeline.append({"t": time.time() - self.t0, verb: event[verb]})

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        work = tempfile.mkdtemp(prefix=f"tavelo-fleet-{os.getpid()}-", dir=self.args.work_base)
        for d in ["logs/devices", "tmp", "pids", "sw", "package", "assets", "data"]:
            os.makedirs(os.path.join(work, d))
        net = Network(work)
        self.serve = None
        self.nginx = []
        threads = []
        try:
            hosts = host_table()
            config = client_config(work, hosts)
            root = self.build_content(work, config)
            count = self.args_devices()
            self.time_scale = self.args.time_scale
            shards = self.start_servers(net, work, config, root)
            t_setup = time.time()
            self.make_devices(net, shards, count)
            print(f"fleet: {self.name}: {count} devices ready in {time.time() - t_setup:.1f} s",
                  flush=True)
            start_seconds = self.s.get("start_seconds", 60) * self.time_scale
            self.end_seconds = self.s.get("end_seconds", 120) * self.time_scale
            if self.s.get("start", "curve") == "burst":
                starts = [0.0] * count
            else:
                starts = bell_starts(count, start_seconds)
            self.nominal_rate = (count if self.s.get("start") == "burst"
                                 else 2 * count / start_seconds)
            self.timeline = []
            self.t0 = time.time() + 1
            events = threading.Thread(target=self.events, args=(work, config))
            events.start()
            for dev, at in zip(self.devices, starts):
                t = threading.Thread(target=self.play, args=(dev, at, work, config))
                t.start()
                threads.append(t)
            deadline = self.t0 + self.end_seconds + DRAIN_SECONDS
            for t in threads:
                t.join(max(0, deadline - time.time()))
            self.stopping.set()
            with self.launches_lock:
                stuck = list(self.launches.values())
            for proc in stuck:  # still running at the drain's end
                proc.kill()
            for t in threads:
                t.join()
            events.join()
            self.stopped = len(stuck)
            time.sleep(1)  # the last access log lines
            self.collect(work)
        finally:
            self.stopping.set()
            with self.launches_lock:
                for proc in self.launches.values():
                    proc.kill()
            for t in threads:
                t.join()
            for proc in self.nginx + ([self.serve] if self.serve else []):
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
            net.close()
            if self.args.keep:
                print(f"fleet: kept {work}")
            else:
                shutil.rmtree(work, ignore_errors=True)

    def collect(self, work):
        """The raw results beside the summary: requests per host and second, launches, events."""
        requests = []
        for file in sorted(os.listdir(os.path.join(work, "logs"))):
            if not file.endswith(".fleet.test.log"):
                continue
            host = file[:-len(".log")]
            with open(os.path.join(work, "logs", file)) as f:
                for line in f:
                    parts = line.split(" ")
                    requests.append({"host": host, "t": float(parts[0]) - self.t0,
                                     "status": int(parts[1]), "bytes": int(parts[2]),
                                     "path": parts[4].strip('"')})
        reports = []
        path = os.path.join(work, "root", "reports.jsonl")
        if os.path.exists(path):
            with open(path) as f:
                reports = [json.loads(line) for line in f if line.strip()]
        with open(os.path.join(self.out, "run.json"), "w") as f:
            json.dump({"scenario": self.name, "settings": self.s, "devices": self.devices_public(),
                       "nominal_start_rate": self.nominal_rate, "time_scale": self.time_scale,
                       "end_seconds": self.end_seconds, "timeline": self.timeline,
                       "stopped_at_drain": self.stopped, "launches": self.records,
                       "requests": requests, "reports": reports}, f)
        for k in range(3):  # a few launch logs, for a look at what a device did
            src = os.path.join(work, "logs", "devices", f"{k}-0.log")
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.out, f"device-{k}-0.log"))
        for file in ["serve.log", "nginx-error.log"]:
            src = os.path.join(work, "logs", file)
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.out, file))

    def devices_public(self):
        return [{k: v for k, v in d.items() if k != "ns"} for d in self.devices]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scenarios", nargs="+", help="scenario files (scenarios/*.toml)")
    parser.add_argument("--out", default="fleet-out", help="folder for results and plots")
    parser.add_argument("--devices", type=int, default=0, help="instead of the scenario's count")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="compresses the scenario's schedule (starts, events, end) by this "
                        "factor; the launcher's own rules keep their times")
    parser.add_argument("--tavelo", default=os.path.join(HERE, "../../build/default/tavelo"))
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    parser.add_argument("--work-base", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--check", nargs="?", const="", default=None, metavar="NAMES",
                        help="end with status 1 unless the scenario's expectations hold (or "
                        "those named, comma-separated, where the scenario has them)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("fleet: needs root (network namespaces, taps, nftables)")
    args.tavelo = os.path.abspath(args.tavelo)
    if not os.access(args.tavelo, os.X_OK):
        sys.exit(f"fleet: no {args.tavelo}: run ./dev build first")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    Network.remove_stale(args.work_base)
    sys.dont_write_bytecode = True
    sys.path.insert(0, HERE)
    import report
    failed = []
    try:
        for path in args.scenarios:
            with open(path, "rb") as f:
                scenario = tomllib.load(f)
            name = os.path.splitext(os.path.basename(path))[0]
            Fleet(args, scenario, name).run()
            summary = report.write(os.path.join(args.out, name))
            print(summary["text"], flush=True)
            if args.check is not None:
                wanted = set(filter(None, args.check.split(",")))
                failed += [f"{name}: {text}" for kind, text in summary["failed_expectations"]
                           if not wanted or kind in wanted]
    except Interrupted as e:
        print(f"fleet: stopped by {e}; cleaned up", file=sys.stderr)
        return 130
    for line in failed:
        print("fleet: expectation not met: " + line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
