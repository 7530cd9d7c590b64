"""Cameras told to a real MQTT broker, Debian's mosquitto on loopback:
Home Assistant's discovery of two cameras of `velmar run`, motion ON and
OFF around an event with its facts and picture, `offline` by the last will
of a killed `velmar run`, and a broker that goes away and comes back while
a camera records; and a copy that decodes no frame for the broker's feed
or the event lines, which want none."""

import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

import paho.mqtt.client as mqtt
import pytest

import velmar
from velmar import cli
from velmar.live.feed import Feed
from velmar.reporting.reporters import EventLines, joined
from streams import Command, Server, free_port, needs_ffmpeg, wait_for_rows

MOSQUITTO = "/usr/sbin/mosquitto"
needs_mosquitto = pytest.mark.skipif(not os.path.exists(MOSQUITTO),
                                     reason="needs Debian's mosquitto")
USER, PASSWORD = "velmar", "s3cret-word"
CAMERAS = ("yard", "door")


def make_motion_clip(path):
    """8 s of a still grey scene that a white square crosses from 1.5 to 2.5 s
    of every 4 s; looped by the server, an event every 4 s, once the
    reference follows the scene within a second (history 25)."""
    moving = "drawbox=x='mod(t*150,250)':y=80:w=60:h=60:color=white:t=fill:" \
             "enable='between(mod(t,4),1.5,2.5)'"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "color=c=gray:size=320x240:rate=25", "-t", "8", "-vf", moving,
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", str(path)],
                   check=True, timeout=60)
    return path


class Broker:
    """mosquitto on a free loopback port, stopped and started again at will;
    with `password`, only USER gets in, and sessions outlive a restart."""

    def __init__(self, folder, password=False):
        self.port, self.proc = free_port(), None
        # As root it would become the user mosquitto, who cannot read the test's folder.
        lines = [f"listener {self.port} 127.0.0.1", f"allow_anonymous {str(not password).lower()}",
                 f"user {pwd.getpwuid(os.getuid()).pw_name}"]
        if password:
            subprocess.run(["mosquitto_passwd", "-b", "-c", str(folder / "passwords"), USER,
                            PASSWORD], check=True, timeout=30, capture_output=True)
            lines += [f"password_file {folder / 'passwords'}", "persistence true",
                      f"persistence_location {folder}/"]
        self.config = folder / "mosquitto.conf"
        self.config.write_text("\n".join(lines) + "\n")
        self.start()

    def start(self):
        self.proc = subprocess.Popen([MOSQUITTO, "-c", str(self.config)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not listen within 10 s")

    def stop(self, signum=signal.SIGTERM):
        """By SIGTERM in order: it keeps its sessions for the next start."""
        self.proc.send_signal(signum)
        self.proc.wait(timeout=30)


@pytest.fixture
def brokers(tmp_path):
    """Makes brokers, killed on every path."""
    made = []

    def make(password=False):
        made.append(Broker(tmp_path, password))
        return made[-1]
    yield make
    for broker in made:
        broker.stop(signal.SIGKILL)


class Listener:
    """Every message of the broker, with when it came; a session of its
    own that outlives the listener's connection."""

    def __init__(self, port, password=False):
        self.messages, self.lock = [], threading.Lock()
        self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION2, client_id=f"listener-{port}",
                                  clean_session=not password)
        if password:
            self.client.username_pw_set(USER, PASSWORD)
        self.client.on_connect = lambda client, *_: client.subscribe("#", qos=1)
        self.client.on_message = self._message
        self.client.reconnect_delay_set(1, 1)
        self.client.connect_async("127.0.0.1", port)
        self.client.loop_start()

    def _message(self, _client, _userdata, message):
        with self.lock:
            self.messages.append((time.monotonic(), message.topic, message.payload,
                                  message.retain))

    def of(self, topic):
        """(time, payload as text, or bytes for a picture) of each message on `topic`."""
        with self.lock:
            return [(at, payload if topic.endswith("snapshot") else payload.decode())
                    for at, name, payload, _ in self.messages if name == topic]

    def latest(self, topic):
        said = self.of(topic)
        return said[-1][1] if said else None

    def events(self, camera):
        return [json.loads(payload) for _, payload in self.of(f"velmar/{camera}/event")]

    def wait(self, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if what():
                return
            time.sleep(0.05)
        said = [(topic, payload[:60]) for _, topic, payload, _ in self.messages]
        raise AssertionError(f"not within {seconds} s: {said}")

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


def config(tmp_path, port, servers):
    cameras = "".join(f'[[camera]]\nname = "{name}"\nsource = "{server.url}"\n'
                      for name, server in zip(CAMERAS, servers))
    (tmp_path / "cams.toml").write_text(f'mqtt = "mqtt://127.0.0.1:{port}"\n[defaults]\n'
                                        f'keep = "motion"\nafter = 0.5\nhistory = 25\n{cameras}')


def run(tmp_path):
    """`velmar run cams.toml` in a process group of its own, with its workers."""
    return subprocess.Popen([sys.executable, "-m", "velmar", "run", "cams.toml"], cwd=tmp_path,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def end_group(process):
    """The run and any worker it left, killed."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=30)


@pytest.mark.parametrize("option, value", [
    ("mqtt", f'"mqtt://{USER}:{PASSWORD}@127.0.0.1:99999"'), ("mqtt_topic", '"velmar/#"')])
def test_the_file_s_broker_is_checked_and_its_password_never_said(tmp_path, monkeypatch,
                                                                   capsys, option, value):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cams.toml").write_text(f'{option} = {value}\n[[camera]]\nname = "yard"\n'
                                        f'source = "rtsp://127.0.0.1/x"\n')
    assert cli.main(["run", "--check", "cams.toml"]) == 2
    said = capsys.readouterr().err
    assert f"velmar run: error: cams.toml: {option}: must be" in said and PASSWORD not in said


@needs_mosquitto
@needs_ffmpeg
def test_two_cameras_are_found_and_tell_each_event(tmp_path, brokers):
    clip = make_motion_clip(tmp_path / "motion.mp4")
    servers = [Server(clip) for _ in CAMERAS]
    broker = brokers()
    listener = Listener(broker.port)
    config(tmp_path, broker.port, servers)
    supervisor = run(tmp_path)
    try:
        listener.wait(lambda: all(listener.events(name) for name in CAMERAS))
        supervisor.send_signal(signal.SIGTERM)
        assert supervisor.wait(timeout=60) == 143
        listener.wait(lambda: listener.latest("velmar/available") == "offline")
    finally:
        end_group(supervisor)
        listener.close()
        for server in servers:
            server.close()
    for name in CAMERAS:
        node = f"velmar_{name}"
        for component, part, topic, kind in (("binary_sensor", "motion", "state_topic", "motion"),
                                             ("camera", "snapshot", "topic", None),
                                             ("sensor", "state", "state_topic", "enum")):
            entity = json.loads(listener.latest(f"homeassistant/{component}/{node}/{part}/config"))
            assert (entity["unique_id"], entity[topic], entity.get("device_class"),
                    entity["availability"][0]["topic"], entity["device"]["identifiers"],
                    entity["device"]["name"]) == (f"{node}_{part}", f"velmar/{name}/{part}", kind,
                                                  "velmar/available", [node], name)
        # ON while the event goes on, OFF as it ends, with its facts.
        motion = listener.of(f"velmar/{name}/motion")
        told = listener.of(f"velmar/{name}/event")[0][0]
        assert [payload for _, payload in motion][:3] == ["OFF", "ON", "OFF"]
        assert motion[1][0] < told - 0.3 and motion[2][0] >= told
        event = listener.events(name)[0]
        assert set(event) == {"camera", "event", "start", "seconds", "video", "thumbnail"}
        assert (event["camera"], event["event"], event["video"]) == (name, 1, f"{name}.mp4")
        assert event["seconds"] >= 1.0
        snapshot = listener.of(f"velmar/{name}/snapshot")[0][1]
        assert snapshot == (tmp_path / event["thumbnail"]).read_bytes()
        assert listener.latest(f"velmar/{name}/state") == "stopped"
    # What Home Assistant reads as it starts: each state the latest, retained.
    late = Listener(broker.port)
    try:
        late.wait(lambda: late.latest("velmar/door/state") == "stopped")
        assert late.latest("velmar/available") == "offline"
        assert late.latest("velmar/yard/motion") == "OFF"
        assert all(retain for _, _, _, retain in late.messages)
    finally:
        late.close()


@needs_mosquitto
@needs_ffmpeg
def test_a_killed_run_goes_offline_by_its_last_will(tmp_path, brokers):
    clip = make_motion_clip(tmp_path / "motion.mp4")
    server, broker = Server(clip), brokers()
    listener = Listener(broker.port)
    config(tmp_path, broker.port, [server])
    supervisor = run(tmp_path)
    try:
        listener.wait(lambda: listener.latest("velmar/yard/state") == "recording")
        assert listener.latest("velmar/available") == "online"
        os.kill(supervisor.pid, signal.SIGKILL)
        listener.wait(lambda: listener.latest("velmar/available") == "offline", seconds=10)
    finally:
        end_group(supervisor)
        listener.close()
        server.close()


@pytest.mark.slow
@needs_mosquitto
@needs_ffmpeg
def test_a_broker_away_and_back_holds_up_no_recording(tmp_path, brokers, monkeypatch):
    """The password comes from the environment and is never said; the event
    that ends while the broker is away is told once it is back."""
    clip = make_motion_clip(tmp_path / "motion.mp4")
    server, broker = Server(clip), brokers(password=True)
    listener = Listener(broker.port, password=True)
    monkeypatch.setenv("VELMAR_MQTT_PASSWORD", PASSWORD)
    output, events = tmp_path / "yard.mp4", tmp_path / "yard.events.csv"
    command = Command(server.url, output, "--motion", "--after", "0.5", "--history", "25",
                      "--mqtt", f"mqtt://{USER}@127.0.0.1:{broker.port}")
    where = f"MQTT broker 127.0.0.1:{broker.port}"
    try:
        listener.wait(lambda: listener.events("yard"))
        broker.stop()
        command.line_time(f"{where} lost", 10)
        wait_for_rows(events, len(listener.events("yard")) + 1, seconds=15)
        away = len(events.read_text().splitlines()) - 1
        broker.start()
        command.line_time(f"{where} reached;", 40)
        listener.wait(lambda: any(e["event"] == away for e in listener.events("yard")))
        listener.wait(lambda: listener.latest("velmar/yard/motion") == "OFF")
        status, _ = command.end(signal.SIGTERM)
    finally:
        command.end(signal.SIGKILL)
        listener.close()
        server.close()
    assert status == 143
    assert PASSWORD not in "\n".join(line for _, line in command.lines)
    check = [sys.executable, "-m", "velmar", "check", str(output)]
    assert subprocess.run(check, capture_output=True, timeout=120).returncode == 0


@needs_ffmpeg
@pytest.mark.parametrize("view_pictures, shown", [(False, False), (True, True)])
def test_a_copy_decodes_frames_only_for_a_view_that_wants_them(tmp_path, view_pictures, shown):
    """The event lines and a broker's feed want none: a copy told only to
    them decodes no keyframe for pictures nobody sees."""
    observer = joined(EventLines(), Feed(lambda report: None, pictures=view_pictures))
    seen = []
    observer.frame = lambda image: seen.append(image.shape)
    velmar.record(str(make_motion_clip(tmp_path / "in.mp4")), str(tmp_path / "out.mp4"),
                  codec="copy", observer=observer, preview=False)
    assert bool(seen) == shown
