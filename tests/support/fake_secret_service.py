#!/usr/bin/env python3
"""A small Secret Service on the session bus, for the cases that a real keyring cannot show on
demand: a prompt that the "user" answers after a while (unlock, or the password of a new
default keyring), a prompt that is dismissed, and a service that shows nothing and does not
answer. It keeps its items in memory, takes plain sessions only, and serves what libsecret
asks for QtKeychain's requests. Tests set it up through org.quarnveil.FakeSecretService on
/control:
    Configure(locked b, has_default b, prompt_after_ms i, prompt_dismisses b, silent b)
    Secrets() -> a{ss}   the secret of each item by its "user" attribute (the entry's key)
    Prompts() -> i       how many prompts were shown
It prints "ready" once it owns org.freedesktop.secrets."""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BASE = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
SESSION = "org.freedesktop.Secret.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
LOGIN = BASE + "/collection/login"
ALIAS = BASE + "/aliases/default"


class Failure(dbus.exceptions.DBusException):
    def __init__(self, name, text=""):
        super().__init__(text, name=name)


class State:
    def __init__(self):
        self.locked = False
        self.has_default = True
        self.prompt_after_ms = 0
        self.prompt_dismisses = False
        self.silent = False
        self.items = {}  # path -> [attributes, secret bytes, label]
        self.counter = 0
        self.prompts = 0
        self.objects = []  # keeps dynamic objects alive

    def next_path(self, kind):
        self.counter += 1
        return "%s/%s/%d" % (BASE, kind, self.counter)


STATE = State()


class Exported(dbus.service.Object):
    """An object with properties, computed by properties()."""

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self.properties().get(interface, {})
        if name not in values:
            raise Failure("org.freedesktop.DBus.Error.UnknownProperty", name)
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties().get(interface, {}), signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        pass


class Prompt(Exported):
    def __init__(self, bus, on_answer, result):
        self.path = STATE.next_path("prompt")
        super().__init__(bus, self.path)
        self.on_answer = on_answer
        self.result = result
        self.done = False
        STATE.objects.append(self)

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        STATE.prompts += 1
        GLib.timeout_add(max(0, STATE.prompt_after_ms), self.answer)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        self.finish(True)

    def answer(self):
        self.finish(STATE.prompt_dismisses)
        return False

    def finish(self, dismissed):
        if self.done:
            return
        self.done = True
        if not dismissed:
            self.on_answer()
        self.Completed(dismissed, self.result if not dismissed else dbus.String("", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Session(Exported):
    def __init__(self, bus):
        self.path = STATE.next_path("session")
        super().__init__(bus, self.path)
        STATE.objects.append(self)

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        pass


def matches(attributes, wanted):
    return all(attributes.get(k) == v for k, v in wanted.items())


def secret_struct(session, value):
    return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(value),
                        "text/plain"), signature="oayays")


class Item(Exported):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        STATE.objects.append(self)

    def properties(self):
        attributes, _, label = STATE.items.get(self.path, [{}, b"", ""])
        return {ITEM: {"Locked": dbus.Boolean(STATE.locked),
                       "Attributes": dbus.Dictionary(attributes, signature="ss"),
                       "Label": dbus.String(label), "Created": dbus.UInt64(0),
                       "Modified": dbus.UInt64(0)}}

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if STATE.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked")
        return secret_struct(session, STATE.items[self.path][1])

    @dbus.service.method(ITEM, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        STATE.items[self.path][1] = bytes(secret[2])

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        if STATE.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked")
        STATE.items.pop(self.path, None)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(Exported):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.bus = bus

    def check(self):
        if not STATE.has_default:
            raise Failure("org.freedesktop.DBus.Error.UnknownObject", "no such collection")

    def properties(self):
        return {COLLECTION: {"Items": dbus.Array([dbus.ObjectPath(p) for p in STATE.items],
                                                  signature="o"),
                             "Label": dbus.String("Login"), "Locked": dbus.Boolean(STATE.locked),
                             "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.check()
        return Exported.Get(self, interface, name)

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        self.check()
        if STATE.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked")
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        if replace:
            for path, (held, _, _) in STATE.items.items():
                if held == attributes:
                    STATE.items[path] = [attributes, bytes(secret[2]), label]
                    return dbus.ObjectPath(path), dbus.ObjectPath("/")
        path = STATE.next_path("collection/login")
        STATE.items[path] = [attributes, bytes(secret[2]), label]
        Item(self.bus, path)
        return dbus.ObjectPath(path), dbus.ObjectPath("/")

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        self.check()
        return dbus.Array([dbus.ObjectPath(p) for p, (held, _, _) in STATE.items.items()
                           if matches(held, attributes)], signature="o")


class Service(Exported):
    def __init__(self, bus):
        super().__init__(bus, BASE)
        self.bus = bus

    def properties(self):
        collections = [dbus.ObjectPath(LOGIN)] if STATE.has_default else []
        return {SERVICE: {"Collections": dbus.Array(collections, signature="o")}}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise Failure("org.freedesktop.DBus.Error.NotSupported", "plain sessions only")
        return dbus.String("", variant_level=1), dbus.ObjectPath(Session(self.bus).path)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(p) for p, (held, _, _) in STATE.items.items()
                 if matches(held, attributes)]
        empty = dbus.Array([], signature="o")
        if STATE.locked:
            return empty, dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), empty

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        if STATE.locked:
            return dbus.Dictionary({}, signature="o(oayays)")
        return dbus.Dictionary({dbus.ObjectPath(p): secret_struct(session, STATE.items[p][1])
                                for p in items if p in STATE.items}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        if name == "default" and STATE.has_default:
            return dbus.ObjectPath(LOGIN)
        return dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="so", out_signature="")
    def SetAlias(self, name, collection):
        pass

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        if STATE.has_default:
            return dbus.ObjectPath(LOGIN), dbus.ObjectPath("/")

        def made():
            STATE.has_default = True
            STATE.locked = False
        prompt = Prompt(self.bus, made, dbus.ObjectPath(LOGIN, variant_level=1))
        return dbus.ObjectPath("/"), dbus.ObjectPath(prompt.path)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo",
                         async_callbacks=("reply", "error"))
    def Unlock(self, objects, reply, error):
        if STATE.silent:
            return  # never answered
        if not STATE.locked:
            reply(dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))
            return

        def unlocked():
            STATE.locked = False
        prompt = Prompt(self.bus, unlocked,
                        dbus.Array([dbus.ObjectPath(p) for p in objects], signature="o",
                                   variant_level=1))
        reply(dbus.Array([], signature="o"), dbus.ObjectPath(prompt.path))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        STATE.locked = True
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")


class Control(dbus.service.Object):
    @dbus.service.method("org.quarnveil.FakeSecretService", in_signature="bbibb",
                         out_signature="")
    def Configure(self, locked, has_default, prompt_after_ms, prompt_dismisses, silent):
        STATE.locked = bool(locked)
        STATE.has_default = bool(has_default)
        STATE.prompt_after_ms = int(prompt_after_ms)
        STATE.prompt_dismisses = bool(prompt_dismisses)
        STATE.silent = bool(silent)

    @dbus.service.method("org.quarnveil.FakeSecretService", in_signature="",
                         out_signature="a{ss}")
    def Secrets(self):
        return dbus.Dictionary({held.get("user", ""): value.decode("utf-8")
                                for held, value, _ in STATE.items.values()}, signature="ss")

    @dbus.service.method("org.quarnveil.FakeSecretService", in_signature="",
                         out_signature="i")
    def Prompts(self):
        return STATE.prompts


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Service(bus)
    Collection(bus, LOGIN)
    Collection(bus, ALIAS)
    Control(bus, "/control")
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
