#!/usr/bin/env python3
"""Test vectors of the in-process transport's cipher (NUVAHttp.Encrypt), its request form, and
the text cipher of Algorithm, computed apart from the C++ code with the built-in [sdk]
constants. Run: python3 tests/sdk/cipher_vectors.py"""
import base64

MODULUS, MULTIPLIER, ADDEND, KEY_SHIFT = 2147483647, 1103515245, 12345, 16
SEED, N, SHIFT = 20240521, 2138541871, 11


def s32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def rem(a, m):  # the remainder takes the sign of the dividend
    r = abs(a) % abs(m)
    return -r if a < 0 else r


def transport(units, ek, m=MODULUS, a=MULTIPLIER, c=ADDEND, k=KEY_SHIFT):
    state = s32(rem(ek, m) * a + c)
    out = []
    for unit in units:
        state = s32(rem(state, m) * a + c)
        out.append(unit ^ ((state >> k) & 0xFE))
    return out


def crpy(data):
    state, out = SEED, bytearray()
    for byte in data:
        state = s32(rem(state, N) * N + N)
        out.append(byte ^ (((state & 0xFFFFFFFF) >> SHIFT) & 0xFF))
    return bytes(out)


def mix(data):
    out, front, back = bytearray(), 0, len(data) - 1
    for i in range(len(data)):
        if i % 2 == 0:
            out.append(data[front]); front += 1
        else:
            out.append(data[back]); back -= 1
    return bytes(out)


def utf16(text):
    raw = text.encode('utf-16-le')
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def form(fields):  # letters, digits and "*-._" stay, a space is "+", the rest "%XX"
    def enc(s):
        out = ''
        for b in s.encode('utf-8'):
            c = chr(b)
            out += c if c.isascii() and (c.isalnum() or c in '*-._') else '+' if c == ' ' else '%%%02X' % b
        return out
    return '&'.join(enc(k) + '=' + enc(v) for k, v in fields)


def request_body(json_text, unix_seconds):
    ek = int(str((unix_seconds + 11644473600) * 10**7)[:7]) + 1
    units = transport(utf16(json_text), ek)
    c = b''.join(u.to_bytes(2, 'little') for u in units).decode('utf-16-le')
    return ek, form([('c', c), ('ek', str(ek))])


if __name__ == '__main__':
    for text, ek in [('A', 1234567), ('{"uri":"plat"}', 1234567), ('牌局😀é', -5), ('abc', 0),
                     ('xyz', -2147483648), ('Ā ÿ', 2147483647)]:
        print('transport', repr(text), ek, ', '.join('0x%04x' % u for u in transport(utf16(text), ek)))
    print('transport, modulus -1000003, multiplier -7, addend 3, shift 0', ', '.join(
        '0x%04x' % u for u in transport(utf16('abc'), 99, -1000003, -7, 3, 0)))
    print('form', request_body('{"uri":"plat","mobile":"13800138000","name":"牌局 😀"}', 1700000000))
    for text in ['A', 'Tavelo 牌局', '😀 ok']:
        print('algorithm', repr(text), base64.b64encode(mix(crpy(text.encode()))).decode())
    print('key stream', ', '.join('0x%02x' % b for b in crpy(bytes(8))))
