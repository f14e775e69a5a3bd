"""Signing after packing with osslsigncode and a throw-away certificate,
and what verify says of it (present, hash matching, changed after signing);
the installer's icon, version information and manifest."""
import json
import os
import re
import struct
import unittest

from packertest import IDS, PackerTestCase, Signer, numbers, read, run, write

# What osslsigncode verify prints of the image's digest.
DIGESTS = re.compile(r'Current message digest +: ([0-9A-F]+)\s*\nCalculated message digest : ([0-9A-F]+)(.*)')


class SigningTest(PackerTestCase):
    def setUp(self):
        super().setUp()
        self.signer = Signer(self)
        self.src = self.folder('src', {'setup.txt': numbers(1, 3000)})
        self.setup = self.path('setup.exe')
        self.assertSucceeds(self.build(self.setup, self.src, launch='setup.txt'))

    def osslsigncode_digests(self, result):
        """The digest the signature holds, the one osslsigncode computed and what follows it."""
        match = DIGESTS.search(result.out + result.err)
        self.assertTrue(match, 'osslsigncode verify prints no digests%s' % result)
        return match.groups()

    def verify_json(self, path):
        return json.loads(self.pack('verify', '--json', path).out)['signature']

    def test_an_unsigned_installer(self):
        self.assertIn('signature: none\n', self.pack('verify', self.setup).out)

    def test_a_signed_installer_verifies_and_osslsigncode_agrees(self):
        signed = self.signer.sign(self.setup, self.path('signed.exe'))
        result = self.pack('verify', signed)
        self.assertSucceeds(result)
        self.assertIn('signature: Authenticode, its signed SHA-256 hash matches the file\n', result.out)
        self.assertEqual(self.verify_json(signed), {'present': True, 'signed_hash': 'matches'})
        ossl = run(['osslsigncode', 'verify', '-CAfile', self.signer.cert, '-in', signed])
        self.assertEqual(ossl.status, 0, 'osslsigncode verify succeeds%s' % ossl)
        self.assertIn('Signature verification: ok', ossl.out, ossl)
        held, computed, rest = self.osslsigncode_digests(ossl)
        self.assertEqual((held, rest.strip()), (computed, ''), 'osslsigncode finds the hash matching%s' % ossl)

    def test_changed_after_signing(self):
        signed = read(self.signer.sign(self.setup, self.path('signed.exe')))
        changed = bytearray(signed)
        changed[changed.find(b'This program')] = ord('t')  # a byte of the DOS stub's text
        changed = write(self.path('changed.exe'), bytes(changed))
        self.assertFails(self.pack('verify', changed), 1, 'signed hash no longer matches the file')
        self.assertEqual(self.verify_json(changed)['signed_hash'], 'differs')
        ossl = run(['osslsigncode', 'verify', '-in', changed])
        held, computed, rest = self.osslsigncode_digests(ossl)
        self.assertNotEqual(held, computed)
        self.assertIn('MISMATCH', rest, 'osslsigncode agrees that the hash differs%s' % ossl)

    def test_a_sha1_signature_is_reported_not_checked(self):
        signed = self.signer.sign(self.setup, self.path('sha1.exe'), '-h', 'sha1')
        result = self.pack('verify', signed)
        self.assertSucceeds(result)
        self.assertIn('signature: Authenticode, its hash not checked (digest algorithm SHA-1 not supported)\n',
                      result.out)
        self.assertEqual(self.verify_json(signed), {'present': True, 'signed_hash': 'not checked'})


def version_strings(data):
    """The fixed versions and the strings of a VERSIONINFO resource."""
    def block(at):  # (end, key, value bytes, children start)
        length, value_length, kind = struct.unpack_from('<HHH', data, at)
        key_end = data.index(b'\0\0', at + 6)
        while (key_end - at - 6) % 2:
            key_end = data.index(b'\0\0', key_end + 1)
        key = data[at + 6:key_end].decode('utf-16-le')
        value_at = (key_end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        return at + length, key, data[value_at:value_at + size], (value_at + size + 3) & ~3
    end, key, fixed, child = block(0)
    assert key == 'VS_VERSION_INFO' and end == len(data), key
    signature, _, fms, fls, pms, pls = struct.unpack_from('<IIIIII', fixed)
    assert signature == 0xFEEF04BD
    _, key, _, table_at = block(child)
    assert key == 'StringFileInfo', key
    table_end, table_key, _, at = block(table_at)
    strings = {}
    while at < table_end:
        next_at, key, value, _ = block(at)
        strings[key] = value.decode('utf-16-le').rstrip('\0')
        at = (next_at + 3) & ~3
    return (fms, fls, pms, pls), table_key, strings


MANIFEST = '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
</assembly>
'''


class BrandingTest(PackerTestCase):
    """An icon of three images, version information, a manifest."""

    def setUp(self):
        super().setUp()
        self.require_tools('wrestool', 'icotool', 'convert')
        self.src = self.folder('src', {'setup.txt': numbers(1, 3000)})

    def wrestool(self, *args):
        result = run(['wrestool', *args])
        self.assertEqual(result.status, 0, result)
        return result.stdout

    def test_icon_version_information_and_manifest(self):
        images = []
        for size, colour in ((48, 'red'), (16, 'blue'), (32, 'green')):
            images.append(self.path('%s%d.png' % (colour, size)))
            made = run(['convert', '-size', '%dx%d' % (size, size), 'xc:' + colour, 'PNG8:' + images[-1]])
            self.assertEqual(made.status, 0, made)
        ico = self.path('brand.ico')
        made = run(['icotool', '-c', '-b', '8', *images, '-o', ico])
        self.assertEqual(made.status, 0, made)
        manifest = write(self.path('brand.manifest'), MANIFEST)
        brand = self.path('brand.exe')
        result = self.build(brand, self.src, '--icon', ico, '--manifest=' + manifest, '--version-info',
                            'FileVersion=1.2.3.4', '--version-info=ProductVersion=5.6', '--version-info',
                            'ProductName=Quendra D\u00e9mo', '--version-info', 'CompanyName=Example', launch='setup.txt')
        self.assertSucceeds(result, 'a branded build')
        self.assertSucceeds(self.pack('verify', brand), 'a branded installer verifies')
        self.assertEqual(self.wrestool('-x', '--raw', '--type=24', '--name=%d' % IDS['QUENDRA_MANIFEST_ID'], brand),
                         read(manifest), 'the manifest is the one given')

        # Icon group 1000 lists exactly the .ico's images, and no other image is left.
        icon = read(ico)
        group = self.wrestool('-x', '--raw', '--type=14', '--name=%d' % IDS['QUENDRA_ICON_ID'], brand)
        count = struct.unpack_from('<H', icon, 4)[0]
        self.assertEqual(struct.unpack_from('<HHH', group, 0), (0, 1, count))
        listed = []
        for i in range(count):
            entry, group_entry = icon[6 + 16 * i:22 + 16 * i], group[6 + 14 * i:20 + 14 * i]
            self.assertEqual(group_entry[:12], entry[:12])
            size, offset = struct.unpack_from('<II', entry, 8)
            listed.append(struct.unpack_from('<H', group_entry, 12)[0])
            image = self.wrestool('-x', '--raw', '--type=3', '--name=%d' % listed[-1], brand)
            self.assertEqual(image, icon[offset:offset + size], 'icon %d' % listed[-1])
        present = [int(m) for m in re.findall(r'--type=3 --name=(\d+)', self.wrestool('-l', brand).decode())]
        self.assertEqual(sorted(listed), sorted(present), "the stub's old images are gone")

        fixed, table, strings = version_strings(self.wrestool('-x', '--raw', '--type=16', '--name=1', brand))
        self.assertEqual(fixed, (0x00010002, 0x00030004, 0x00050006, 0))
        self.assertEqual(table, '040904b0')
        self.assertEqual(strings, {'FileVersion': '1.2.3.4', 'ProductVersion': '5.6',
                                   'ProductName': 'Quendra D\u00e9mo', 'CompanyName': 'Example'})

    def test_refusals_name_the_file(self):
        bad_ico = write(self.path('bad.ico'), 'not an icon')
        bad_manifest = write(self.path('bad.manifest'), '<html/>')
        output = self.path('x.exe')
        result = self.build(output, self.src, '--icon', bad_ico, '--manifest', bad_manifest, '--version-info=NoEquals',
                            launch='setup.txt')
        self.assertFails(result, 2, 'NoEquals')
        result = self.build(output, self.src, '--icon', bad_ico, '--manifest', bad_manifest, launch='setup.txt')
        self.assertFails(result, 1, '%s: is not an icon file' % bad_ico,
                         '%s: is not an application manifest' % bad_manifest)
        self.assertFalse(os.path.exists(output), 'nothing is written')

    def test_a_value_too_long_for_its_length_field_is_refused_by_name(self):
        output = self.path('long.exe')
        for command in ('build', 'check'):
            result = self.pack(command, '-o', output, '--launch', 'setup.txt', '--stub', self.stub32,
                               '--version-info', 'FileVersion=1.0', '--version-info', 'Comments=' + 'c' * 40000,
                               self.src)
            self.assertOneLineError(result, 1, 'quendra-pack: --version-info Comments: the value is too long')
            self.assertFalse(os.path.exists(output), 'nothing is written')


if __name__ == '__main__':
    unittest.main()
