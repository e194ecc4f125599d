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
    <message>
        <source>drvver</source>
        <translation>version 1.0</translation>
    </message>
    <message>
        <source>drvBonjErr</source>
        <translation>Printer discovery is not available.</translation>
    </message>
    <message>
        <source>drvNoPrinters</source>
        <translation>No printers found.</translation>
    </message>
    <message>
        <source>drvAvailable</source>
        <translation>Available printers</translation>
    </message>
    <message>
        <source>drvSeeThisJob</source>
        <translation>See the job in the print queue</translation>
    </message>
    <message>
        <source>drvSeeAllJob</source>
        <translation>See all %1 jobs in the print queue</translation>
    </message>
    <message>
        <source>drvUnblConn</source>
        <translation>Unable to connect</translation>
    </message>
    <message>
        <source>drvNetNoCont</source>
        <translation>The printer %1 cannot be reached at %2.</translation>
    </message>
</context>
</TS>
