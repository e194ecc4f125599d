# Writes a printer description with many attributes (hundreds of media sizes and a large
# media-col-database) for "ippeveprinter -a", so that its Get-Printer-Attributes answer is a
# realistic large message for the codec benchmark.
sizes=[]
for w in range(100, 330, 10):
    for h in range(150, 460, 40):
        sizes.append((w,h))
names=['custom_s%dx%d_%dx%dmm'%(w,h,w,h) for w,h in sizes]
sources=['main','tray-1','tray-2','manual','by-pass-tray']
types=['stationery','photographic-glossy','labels','envelope','cardstock']
out=[]
out.append('ATTR keyword media-supported '+','.join(names))
out.append('ATTR keyword media-ready '+','.join(names[:4]))
cols=[]
for i,(w,h) in enumerate(sizes):
    src=sources[i%len(sources)]; ty=types[i%len(types)]
    cols.append('{MEMBER collection media-size {MEMBER integer x-dimension %d MEMBER integer y-dimension %d} MEMBER integer media-bottom-margin 423 MEMBER integer media-left-margin 423 MEMBER integer media-right-margin 423 MEMBER integer media-top-margin 423 MEMBER keyword media-source %s MEMBER keyword media-type %s MEMBER name media-key "%s"}'%(w*100,h*100,src,ty,names[i]))
out.append('ATTR collection media-col-database '+','.join(cols))
out.append('ATTR keyword media-source-supported '+','.join(sources))
out.append('ATTR keyword media-type-supported '+','.join(types))
out.append('ATTR rangeOfInteger copies-supported 1-9999')
out.append('ATTR resolution printer-resolution-supported 300dpi,600dpi,1200dpi,600x1200dpi')
out.append('ATTR enum finishings-supported 3,4,5,6,7,8,9,10,11,12,13,20,21,22,23,24,25,26,27,28,29,30,31,50,51,52,53')
out.append('ATTR keyword printer-strings-languages-supported en,de,fr,es,it,ja,zh-cn,ko,nl,pt,sv,no,da,fi,pl,cs,hu,ru,tr')
out.append('ATTR text printer-info "A printer with a very long list of media, finishing and language choices for codec measurements"')
out.append('ATTR boolean page-ranges-supported true')
for i in range(60):
    out.append('ATTR keyword x-vendor-option-%02d-supported '%i+','.join('choice-%d'%j for j in range(12)))
    out.append('ATTR keyword x-vendor-option-%02d-default choice-0'%i)
print('\n'.join(out))
