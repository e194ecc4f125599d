<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name></name>
    <message>
        <source>drvWaitInput</source>
        <translation>Waiting for printer selection</translation>
    </message>
    <message>
        <source>drvPrint</source>
        <translation>Printing</translation>
    </message>
    <message>
        <source>drvBusy</source>
        <translation>Printer busy</translation>
    </message>
    <message>
        <source>drvJobSubPend</source>
        <translation>Job pending</translation>
    </message>
    <message>
        <source>drvJobHold</source>
        <translation>Job held</translation>
    </message>
    <message>
        <source>drvPrntStop</source>
        <translation>Printer stopped</translation>
    </message>
    <message>
        <source>drvJobCanel</source>
        <translation>Job canceled</translation>
    </message>
    <message>
        <source>drvJobAbort</source>
        <translation>Job aborted</translation>
    </message>
    <message>
        <source>drvPrintEnd</source>
        <translation>Printing completed</translation>
    </message>
</context>
</TS>
