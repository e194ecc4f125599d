# Sends a few requests to an IPP printer on loopback and keeps each raw answer body, as
# fixtures for the codec tests, the benchmark and the fuzzer's seed corpus.
#   python3 capture.py PORT OUTDIR PREFIX
import os
import struct
import sys
import urllib.request

port, outdir, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
uri = ('ipp://localhost:%s/ipp/print' % port).encode()


def attr(tag, name, value):
    return bytes([tag]) + struct.pack('>H', len(name)) + name.encode() + struct.pack('>H', len(value)) + value


def request(operation, attributes, document=b''):
    body = b'\x02\x00' + struct.pack('>H', operation) + struct.pack('>i', 1) + b'\x01'
    body += attr(0x47, 'attributes-charset', b'utf-8') + attr(0x48, 'attributes-natural-language', b'en-us')
    body += attr(0x45, 'printer-uri', uri) + attr(0x42, 'requesting-user-name', b'tester')
    body += attributes + b'\x03' + document
    http = urllib.request.Request('http://127.0.0.1:%s/ipp/print' % port, data=body,
                                  headers={'Content-Type': 'application/ipp'})
    return urllib.request.urlopen(http).read()


def keep(name, data):
    with open(os.path.join(outdir, prefix + name + '.bin'), 'wb') as f:
        f.write(data)
    print(name, len(data))


keep('get-printer-attributes', request(0x0B, attr(0x44, 'requested-attributes', b'all') +
                                       attr(0x44, '', b'media-col-database')))
if prefix == '':
    keep('print-job', request(0x02, attr(0x42, 'job-name', b'fixture') +
                              attr(0x49, 'document-format', b'image/pwg-raster'), b'RaS2'))
    keep('get-job-attributes', request(0x09, attr(0x21, 'job-id', struct.pack('>i', 1))))
    keep('cancel-job-not-found', request(0x08, attr(0x21, 'job-id', struct.pack('>i', 99))))
